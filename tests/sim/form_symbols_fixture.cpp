// A file like a vector form's that shares a helper by name: the helper is an
// inline function, which the compiler leaves for the linker to merge.
inline int shared_helper(int x) {
  return x + 1;
}

int fixture_entry(int x) {
  return shared_helper(x);
}
