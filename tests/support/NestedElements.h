// Empty elements <n>, each inside the one before, `depth` deep: the shape of a document built to
// exhaust a reader's stack.
#pragma once

#include <string>

inline std::string Nested(int depth) {
    std::string open;
    std::string close;
    for (int i = 0; i < depth; ++i) {
        open += "<n>";
        close += "</n>";
    }
    return open + close;
}
