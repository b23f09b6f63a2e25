// Whether a picture's name stands for one of wavebox-plot's own open
// descriptors (/dev/stdout, /dev/fd/3, the file standard output is open on).
#pragma once

#include <string>

namespace wavebox::plot {

// The descriptor of this process that `path` names, or -1 for none:
// - the path reaches an entry N of this process's descriptor folder on its
//   way (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, or a
//   symbolic link that leads through one of them): N;
// - else the path leads to the very file (same device and inode) that
//   standard output or standard error is open on: 1 or 2.
// Such a name is written through that descriptor: replacing its file would
// leave the stream writing into the old one, unlinked.
int own_descriptor_named(const std::string& path);

// The standard descriptors (0, 1, 2) that were closed when wavebox-plot
// started, and that it holds on /dev/null since: a picture named for one
// of them has no stream to go to.
void note_closed_at_start(int fd);
bool closed_at_start(int fd);

}  // namespace wavebox::plot
