#include <cstdio>
int main() { std::puts("tonweave-host: not built yet"); return 0; }
