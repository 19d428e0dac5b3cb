// The records of a journal file as its readers take them: one JSON object a line. A line that is
// no whole JSON object (torn, or joined to another) fails the test and is left out.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

inline std::vector<nlohmann::json> JournalLines(const std::string& file) {
    std::vector<nlohmann::json> records;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const bool whole = nlohmann::json::accept(line);
        EXPECT_TRUE(whole) << "not a whole JSON line: " << line;
        if (whole) records.push_back(nlohmann::json::parse(line));
    }
    return records;
}
