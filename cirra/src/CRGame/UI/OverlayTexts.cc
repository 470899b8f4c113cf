/*
 * Looks up overlay texts in Qt's translations under the context "GameWidgetView".
 */
#include "UI/OverlayTexts.h"

#include <QCoreApplication>

QString OverlayLocalized(const char* english) { return QCoreApplication::translate("GameWidgetView", english); }
