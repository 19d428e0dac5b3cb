// Not built yet.
#include <cstdio>
int main() {
    std::fputs("quorvane: the window is not built yet\n", stderr);
    return 2;
}
