// A shared object for the symbol lookup tests. It is stripped of its symbol table after
// linking; its symbols live on in a separate debug file. It exports one function, which
// hands out the address of one it does not export.
extern "C" {

__attribute__((noinline, used)) static int mu_probe_hidden_twice(int x) {
    return 2 * x;
}

__attribute__((visibility("default"))) void* mu_probe_hidden_address() {
    return reinterpret_cast<void*>(&mu_probe_hidden_twice);
}
}
