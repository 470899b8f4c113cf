/*
 * Looks up library texts in Qt's translations under the context "CRBase".
 */
#include "CRTranslate.h"

#include <QCoreApplication>

std::string CRTranslate(const char* english) {
  return QCoreApplication::translate("CRBase", english).toStdString();
}
