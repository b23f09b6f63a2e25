# Writes the site's service worker from web/service-worker.js.in: the list of
# the site's files it keeps, and its cache's name, made from the hash of
# every one of those files and of the worker's own text, so that any change
# to the site gives a new name. Run with cmake -P: TEMPLATE, SITE (the site's
# folder), FILES (the files' names in SITE, apart by commas) and OUTPUT.
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" files "${FILES}")
list(SORT files)
file(READ ${TEMPLATE} template)
string(SHA256 digests "${template}")
# Each entry is a file's name with its SHA-256, which the worker checks the
# server's copy against; the page's own address is index.html.
file(SHA256 ${SITE}/index.html page_digest)
set(entries "  ['./', '${page_digest}'],")
foreach(name IN LISTS files)
  file(SHA256 ${SITE}/${name} digest)
  string(APPEND digests " ${name} ${digest}")
  string(APPEND entries "\n  ['${name}', '${digest}'],")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 16 SITE_VERSION)
set(SITE_FILES "${entries}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
