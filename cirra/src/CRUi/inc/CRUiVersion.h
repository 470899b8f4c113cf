#pragma once

// The library's exported version data.

extern "C" {
extern const double CRUiVersionNumber;
extern const unsigned char CRUiVersionString[];
}
