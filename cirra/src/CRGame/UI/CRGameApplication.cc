/*
 * Hands argc on by reference, as Qt requires, and quits with exit code 0.
 */
#include "UI/CRGameApplication.h"

CRGameApplication::CRGameApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void CRGameApplication::terminate() { QCoreApplication::exit(0); }
