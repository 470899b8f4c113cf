#include "CRCommonVersion.h"

extern "C" {
const double CRCommonVersionNumber = 0.0;
const unsigned char CRCommonVersionString[] = "@(#)PROGRAM:CRCommon  PROJECT:CIRRA-amd64-only-\n";
}
