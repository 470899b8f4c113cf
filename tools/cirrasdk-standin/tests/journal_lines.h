#pragma once

// The stand-in's journal as the tests read it: one JSON value per line.

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<Json::Value> ReadJournal(const std::string& path) {
  std::vector<Json::Value> lines;
  std::ifstream in(path);
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    Json::Value v;
    std::istringstream s(line);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, s, &v, &errors)) << line;
    lines.push_back(v);
  }
  return lines;
}
