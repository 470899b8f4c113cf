/*
 * Looks texts up in Qt's translators under the context "CRUi".
 */
#include "CRDialogTexts.h"

#include <QCoreApplication>

QString CRDialogLocalized(const char* english) { return QCoreApplication::translate("CRUi", english); }
