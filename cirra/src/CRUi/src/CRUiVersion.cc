// The library's version marks.
extern "C" {
__attribute__((visibility("default"))) extern const double CRUiVersionNumber;
__attribute__((visibility("default"))) extern const unsigned char CRUiVersionString[];
const double CRUiVersionNumber = 0.0;
const unsigned char CRUiVersionString[] = "@(#)PROGRAM:CRUi  PROJECT:CIRRA-amd64-only-\n";
}
