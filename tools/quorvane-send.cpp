// Not built yet.
#include <cstdio>
int main() {
    std::fputs("quorvane-send: not built yet\n", stderr);
    return 2;
}
