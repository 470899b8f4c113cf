/*
 * Exports the library's version number and string under C names.
 */
#include "CRUiVersion.h"

extern "C" {
const double CRUiVersionNumber = 0.0;
const unsigned char CRUiVersionString[] = "@(#)PROGRAM:CRUi  PROJECT:CIRRA-amd64-only-\n";
}
