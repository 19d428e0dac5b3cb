// Not built yet.
#include <cstdio>
int main() {
    std::fputs("quorvane-mock-service: not built yet\n", stderr);
    return 2;
}
