// The plug-in Qt loads for the input context module "orbion-ime-standin".

#include <qpa/qplatforminputcontextplugin_p.h>

#include "ime_standin_context.h"

class ImeStandinPlugin : public QPlatformInputContextPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QPlatformInputContextFactoryInterface_iid FILE "ime_standin.json")

 public:
  QPlatformInputContext* create(const QString& key, const QStringList&) override {
    return key.compare("orbion-ime-standin", Qt::CaseInsensitive) == 0 ? new ImeStandinContext : nullptr;
  }
};

#include "ime_standin_plugin.moc"
