#pragma once

// The alert window: a primary text, a description, an optional icon and up
// to five buttons, built from the interface file "CRAlertDialog".
//
// OK ends the alert with 1; Cancel runs its action, then ends it with
// -1001; the extra link-style button runs its action and leaves the alert
// open. Return acts as OK; Escape and Command+Q (Super and the Q key's
// place, as the game window takes them) act as Cancel. A description
// of fewer than 131 characters (UTF-16 units) shows in a label, a longer
// one in a scrolling text view.
//
// Main thread only.

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>

#include "CRAlertFields.h"
#include "CRButton.h"
#include "CRSheetWindowController.h"

class CRAlertDialogWindowController : public CRSheetWindowController {
 public:
  static constexpr int kLabelTextLimit = 131;

  CRAlertDialogWindowController();
  ~CRAlertDialogWindowController() override;

  CRAlertFields& fields() { return _fields; }
  const CRAlertFields& fields() const { return _fields; }
  void setFields(const CRAlertFields& fields) { _fields = fields; }

  void onOkClicked();
  void onCancelClicked();
  void onClicked();

  // The views of the interface file (null before the window is made).
  QLabel* iconImageView() const { return _iconImageView; }
  QLabel* primaryMessageLabel() const { return _primaryMessageLabel; }
  QLabel* descriptionMessageLabel() const { return _descriptionMessageLabel; }
  QPlainTextEdit* descriptionMessageTextView() const { return _descriptionMessageTextView; }
  QFrame* descriptionMessageScrollView() const { return _descriptionMessageScrollView; }
  QWidget* buttonPanel() const { return _buttonPanel; }
  QCheckBox* suppressButton() const { return _suppressButton; }
  CRButton* navigateButton() const { return _navigateButton; }
  CRButton* okButton() const { return _okButton; }
  CRButton* cancelButton() const { return _cancelButton; }
  CRButton* clickButton() const { return _clickButton; }

  // A fresh controller's fields: OK only, with the localized OK and Cancel
  // titles.
  static CRAlertFields DefaultFields();
  // The colour of the extra button's title.
  static QColor ClickButtonTitleColor();

 protected:
  CRSheetWindow* loadWindow() override;
  void windowDidLoad() override;
  bool performKeyEquivalent(QKeyEvent* event) override;
  void windowWillClose() override;

 private:
  void setupAlertDialogWindowController();

  CRAlertFields _fields;
  QPointer<QLabel> _iconImageView;
  QPointer<QLabel> _primaryMessageLabel;
  QPointer<QLabel> _descriptionMessageLabel;
  QPointer<QPlainTextEdit> _descriptionMessageTextView;
  QPointer<QFrame> _descriptionMessageScrollView;
  QPointer<QWidget> _buttonPanel;
  QPointer<QCheckBox> _suppressButton;
  QPointer<CRButton> _navigateButton;
  QPointer<CRButton> _okButton;
  QPointer<CRButton> _cancelButton;
  QPointer<CRButton> _clickButton;
};
