#pragma once

// The library's exported version data, and its empty localization class.

extern "C" {
extern const double CRCommonVersionNumber;
extern const unsigned char CRCommonVersionString[];
}

class CRLocalization {};
