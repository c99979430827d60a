#include <cstdio>
int main() { std::puts("orvanta-cli"); return 0; }
