#pragma once

// A view filled with the content of the interface file named after its
// class. Interface files are the library's and the programs' own Qt .ui
// files, compiled in and registered by name (registerInterfaceFile); the
// last view among a file's top-level objects becomes the content, pinned
// to all four edges.
//
// A subclass passes its interface file's name to the constructor and ends
// its own constructor with setupXibView() (a base constructor cannot reach
// a subclass's overrides); viewDidInstantiate then finishes its set-up.

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

// A view that names the interface file it is filled from. Its one member
// is required: a C++ interface has no optional ones.
class CRXibViewInstanceIdentifying {
 public:
  virtual ~CRXibViewInstanceIdentifying() = default;
  // The name of the interface file to load.
  virtual QString queryInstanceType() const = 0;
};

class CRXibView : public QWidget, public CRXibViewInstanceIdentifying {
 public:
  // Builds a file's top-level objects; `owner` is the view that loads it.
  using Loader = std::function<QList<QObject*>(QWidget* owner)>;

  // Registers (or replaces) the interface file `name`.
  static void registerInterfaceFile(const QString& name, Loader loader);
  // The file's top-level objects; none when no file has that name.
  static std::optional<QList<QObject*>> loadInterfaceFile(const QString& name, QWidget* owner);

  explicit CRXibView(const QString& interfaceName = QStringLiteral("CRXibView"), QWidget* parent = nullptr);

  // The name given to the constructor.
  QString queryInstanceType() const override { return _interfaceName; }
  void setupXibView();

  QWidget* contentView() const { return _contentView; }
  void setContentView(QWidget* view) { _contentView = view; }

 protected:
  virtual void viewDidInstantiate() {}

 private:
  QString _interfaceName;
  QWidget* _contentView = nullptr;
};

// Registers a file compiled by uic: `Form` is the generated Ui:: class,
// whose root is built into a fresh widget.
template <typename Form>
CRXibView::Loader CRUicLoader() {
  return [](QWidget* owner) {
    auto* root = new QWidget(owner);
    Form form;
    form.setupUi(root);
    return QList<QObject*>{root};
  };
}
