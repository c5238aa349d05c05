/*
 * Lets the user add or edit a storage account in a sheet and tells the caller whether it was
 * saved. The provider comes from the account being edited or, for a new one, from a chooser sheet
 * shown first. The form keeps what is typed in its own members, not in the widgets, so that
 * rebuild() can replace the whole widget tree whenever an error, a result or a busy flag changes.
 * Testing and saving are coroutines that split those members into settings and secrets, wait for
 * the app layer and touch the form again only if it still exists. The settled signal carries the
 * saved flag out, and must do so before the sheet is popped.
 */
#include "app/ui/account_form/account_form.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QUuid>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "app/l10n/localized_sync_error.h"
#include "app/l10n/provider_localizations.h"
#include "app/services/connection_test/connection_test.h"
#include "app/state/accounts_notifier.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/design_kit/rows.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {
namespace {

using data::ProviderField;
using data::ProviderFieldType;
using data::ProviderKind;

std::string trimmed(const QString& text) {
  return text.trimmed().toStdString();
}

// The line height set here also decides how much room ResultLine reserves, since that is measured
// with this same style.
TextStyle resultStyle(const NativeColors& c, bool ok) {
  TextStyle t = plainStyle(TypeSize::caption, ok ? c.inkSecondary : c.danger);
  t.height = 1.45;
  return t;
}

// The line under the form that reports a test or a refused save: a dot and
// the message. Its place is kept while there is none, two lines high or as
// high as the tallest message the form has shown (`tallest`, kept across
// rebuilds), so that a result that comes or goes never moves the buttons
// under the pointer.
class ResultLine : public QWidget {
 public:
  ResultLine(const std::optional<QString>& message, bool ok, std::shared_ptr<int> tallest)
      : ok_(ok), shown_(message.has_value()), tallest_(std::move(tallest)) {
    // The name tells a line with a message from an empty one that merely holds the place.
    setObjectName(shown_ ? QStringLiteral("account-form-result") : QStringLiteral("account-form-result-space"));
    // The accessible name doubles as the store for the text: message() reads it back from here.
    setAccessibleName(message.value_or(QString()));
    setProperty("ok", ok);
    auto* row = new QHBoxLayout(this);
    // Beyond the gutter, 8 is the width of the dot that paintEvent draws and 9 the gap between it
    // and the text.
    row->setContentsMargins(Metrics::gutter + 8 + 9, Metrics::blockGap, Metrics::gutter, 0);
    row->setSpacing(0);
    auto* text = new TextBlock(message.value_or(QString()), [ok](const NativeColors& c) { return resultStyle(c, ok); });
    // At the top of its place, beside the dot.
    row->addWidget(text, 0, Qt::AlignTop);
    // Only the line height is used, so the light colours serve in either theme.
    const int twoLines =
        Metrics::blockGap + static_cast<int>(std::ceil(2 * resultStyle(NativeColors::light(), ok).lineBox()));
    *tallest_ = std::max(*tallest_, twoLines);
    // A minimum, not a fixed height: a longer message may still grow past it, and resizeEvent then
    // raises the shared value for the lines built later.
    setMinimumHeight(*tallest_);
  }
  QString message() const { return accessibleName(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!shown_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const NativeColors& c = NativeColors::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(ok_ ? c.ok : c.danger);
    p.drawEllipse(QRectF(20, 16 + 3, 8, 8));
  }
  // The height of a wrapped message is known only once the layout has given the line its width, so
  // it is recorded here. After a message laid out 70 high, later lines, empty ones included, take
  // at least 70.
  void resizeEvent(QResizeEvent* event) override {
    if (shown_) *tallest_ = std::max(*tallest_, event->size().height());
    QWidget::resizeEvent(event);
  }

 private:
  bool ok_;
  bool shown_;
  std::shared_ptr<int> tallest_;
};

// The pasted-key input, padded like the one-line inputs.
class KeyInput : public QPlainTextEdit {
 public:
  // The document's own margin is removed so that the viewport margins alone make the padding.
  // Their 12 above and 12 below are the 24 that buildTextInput adds to the height of the text.
  KeyInput() {
    document()->setDocumentMargin(0);
    setViewportMargins(11, 12, 11, 12);
  }
};

// An input with its "Required" message under it.
QWidget* withError(QWidget* input, const std::optional<QString>& error) {
  // Without an error the input goes back as it is, with no box around it.
  if (!error) return input;
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(Metrics::smallGap);
  col->addWidget(input);
  auto* message = new TextBlock(*error, [](const NativeColors& c) {
    TextStyle t = plainStyle(TypeSize::note, c.danger);
    t.height = 1.45;
    return t;
  });
  // Derived from the input's name, which must therefore be set before this call: "field-label"
  // gives "field-label-error".
  message->setObjectName(input->objectName() + QStringLiteral("-error"));
  col->addWidget(message);
  return box;
}

// A row of the provider chooser.
QWidget* providerRow(NativeSheet& sheet, ProviderKind kind, const l10n::ProviderLocalizations& texts) {
  const QString label = qs(texts.providerLabel(kind));
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(Metrics::itemGap);
  auto* col = new QVBoxLayout;
  col->setSpacing(Metrics::groupGap);
  col->addWidget(new TextBlock(label.toUpper(), [](const NativeColors& c) {
    TextStyle t = monoStyle(c, 9.5, c.inkTertiary, 1.0);
    t.letterSpacing = 0.76;
    return t;
  }));
  col->addWidget(new TextBlock(qs(texts.providerSummary(kind)), [](const NativeColors& c) {
    TextStyle t = plainStyle(TypeSize::lead, c.ink);
    t.height = 1.35;
    return t;
  }));
  row->addLayout(col, 1);
  row->addWidget(new Chevron, 0, Qt::AlignVCenter);
  QPointer<NativeSheet> target(&sheet);
  return new HairlineRow(content, {.onTap =
                                       [target, kind] {
                                         // The kind becomes the result of the chooser sheet, which
                                         // chooseProvider hands on to showAccountForm.
                                         if (target) target->pop(kind);
                                       },
                                   .padding = QMargins(Metrics::gutter, 15, Metrics::gutter, 15),
                                   .semanticLabel = label,
                                   .key = QStringLiteral("provider-") + qs(data::kProviderKindNames.name(kind))});
}

QWidget* buildChooser(NativeSheet& sheet) {
  const auto& l = localizationsOf(sheet.parentWidget());
  const l10n::ProviderLocalizations texts(l);
  std::vector<QWidget*> rows;
  for (ProviderKind kind : {ProviderKind::s3, ProviderKind::webdav, ProviderKind::sftp})
    rows.push_back(providerRow(sheet, kind, texts));
  QPointer<NativeSheet> target(&sheet);
  return new SheetScaffold(
      {.title = qs(l.connectStorageTitle()),
       .children = {new SheetSection(std::nullopt, rows, true),
                    new FootNote(qs(l.providersComingSoon()),
                                 QMargins(Metrics::gutter, Metrics::gutter, Metrics::gutter, Metrics::gutter),
                                 TypeSize::caption)},
       .actions = {{.label = qs(l.cancelAction()),
                    .onTap =
                        [target] {
                          // Popped without a value, the sheet answers no provider, and
                          // showAccountForm then ends with false.
                          if (target) target->pop();
                        },
                    .style = SheetActionStyle::outlined,
                    .key = QStringLiteral("provider-cancel"),
                    .weight = 1}}});
}

// A plain function: the builder's captures are made outside any coroutine.
NativeSheet::Builder formBuilder(app::Container& container, ProviderKind kind, std::optional<data::Account> edit,
                                 std::shared_ptr<bool> saved) {
  // The container is held by reference and must outlive the sheet, while the account and the flag
  // are held by the builder itself.
  return [&container, kind, edit = std::move(edit), saved](NativeSheet& sheet) -> QWidget* {
    auto* form = new AccountFormSheet(sheet, container, kind, edit);
    // settled also comes after a connection test and after a failed save, when saved() is false.
    // The "or" keeps a true that was once set.
    QObject::connect(form, &AccountFormSheet::settled, form, [form, saved] { *saved = *saved || form->saved(); });
    return form;
  };
}

QCoro::Task<bool> openForm(QWidget* context, app::Container& container, ProviderKind kind,
                           std::optional<data::Account> edit) {
  // Shared because the builder and the signal connection hold it too. The answer travels through
  // this flag, as the sheet's own result carries nothing.
  auto saved = std::make_shared<bool>(false);
  co_await showNativeSheet<std::monostate>(context, formBuilder(container, kind, std::move(edit), saved));
  co_return bool(*saved);
}

}  // namespace

QCoro::Task<std::optional<data::ProviderKind>> chooseProvider(QWidget* context) {
  return showNativeSheet<ProviderKind>(context, buildChooser, {.scrimHeight = 158});
}

QCoro::Task<bool> showAccountForm(QWidget* context, app::Container& container, std::optional<data::Account> edit) {
  // The caller's widget can be destroyed or hidden while the chooser is open, so it is followed by
  // a guarded pointer and checked again before the form opens on it.
  QPointer<QWidget> caller(context);
  std::optional<ProviderKind> kind;
  if (edit) {
    kind = edit->kind;
  } else {
    kind = co_await chooseProvider(context);
  }
  if (!kind || !caller || !caller->isVisible()) co_return false;
  // The account can be moved from here because its kind was copied out above.
  const bool saved = co_await openForm(caller.data(), container, *kind, std::move(edit));
  co_return saved;
}

AccountFormSheet::AccountFormSheet(NativeSheet& sheet, app::Container& container, data::ProviderKind kind,
                                   std::optional<data::Account> edit)
    // In the sheet from the start, so that the first build takes its texts
    // from the catalogue where the sheet is shown.
    : SheetPart(sheet.panel()),
      sheet_(&sheet),
      container_(container),
      kind_(kind),
      edit_(std::move(edit)),
      descriptor_(data::ProviderDescriptor::of(kind)) {
  setObjectName(QStringLiteral("account-form"));
  compact_ = sheet.compact();
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  host_ = new RebuildHost(this);
  root->addWidget(host_);

  // The label is no descriptor field, so it has a member of its own and is handled apart in
  // validate(), save() and rebuild().
  if (edit_) label_ = QString::fromStdString(edit_->label);
  for (const ProviderField& field : descriptor_.fields) {
    const std::string key(field.key);
    std::string start(field.defaultValue);
    // When editing, the stored setting takes the place of the descriptor's default; a key the
    // account does not have keeps the default.
    if (edit_ && edit_->settings.count(key)) start = edit_->settings.at(key);
    if (field.type == ProviderFieldType::boolean) {
      // Anything but the exact text "false" turns the switch on, an empty default included.
      switches_[key] = start != "false";
    } else if (field.secret) {
      // Stored secrets are never read into the form.
      textFields_[key] = QString();
    } else {
      textFields_[key] = QString::fromStdString(start);
    }
  }
  // Comes last because the build reads its starting values from the maps filled above.
  rebuild();
}

// The layout is remembered even before there is a scaffold, since rebuild() applies the remembered
// one to each tree it makes. The parts inside take it before the scaffold around them does.
void AccountFormSheet::applyLayout(bool compact) {
  compact_ = compact;
  if (scaffold_ == nullptr) return;
  for (SheetPart* part : scaffold_->findChildren<SheetPart*>()) part->applyLayout(compact);
  scaffold_->applyLayout(compact);
}

int AccountFormSheet::preferredHeight(int width) const {
  return scaffold_ ? scaffold_->preferredHeight(width) : 0;
}

// Gives every descriptor field an entry, with switches as "true" or "false" and a switch without
// an entry as on. Text is trimmed here, secrets included, so a key pasted with a line break at its
// end is passed on without it; the form's own copy stays as typed.
data::StringMap AccountFormSheet::values() const {
  data::StringMap out;
  for (const ProviderField& field : descriptor_.fields) {
    const std::string key(field.key);
    if (field.type == ProviderFieldType::boolean) {
      auto it = switches_.find(key);
      out[key] = (it == switches_.end() || it->second) ? "true" : "false";
    } else {
      auto it = textFields_.find(key);
      out[key] = it == textFields_.end() ? std::string() : trimmed(it->second);
    }
  }
  return out;
}

// Splits the values into the secret and the open half. A blank field is still present, with an
// empty string, so that a secret left blank when editing reaches the app layer as blank and not as
// a missing key.
data::StringMap AccountFormSheet::partition(bool secret) const {
  const data::StringMap all = values();
  data::StringMap out;
  for (const ProviderField& field : descriptor_.fields) {
    if (field.secret != secret) continue;
    auto it = all.find(field.key);
    out[field.key] = it == all.end() ? std::string() : it->second;
  }
  return out;
}

// The remote prefix stays empty because the remote folder belongs to a pairing, not to the account
// edited here.
data::ProviderSpec AccountFormSheet::spec() const {
  return data::ProviderSpec{
      .kind = kind_, .settings = partition(false), .secrets = partition(true), .remotePrefix = {}};
}

// Only collects the messages, starting afresh each time; the caller must rebuild to show them.
// Text made of spaces alone counts as missing, in line with the trimming in values().
bool AccountFormSheet::validate() {
  const QString required = qs(localizationsOf(this).requiredValidation());
  errors_.clear();
  if (label_.trimmed().isEmpty()) errors_["label"] = required;
  for (const ProviderField& field : descriptor_.fields) {
    if (field.type == ProviderFieldType::boolean || !field.required) continue;
    if (field.secret && keepsStoredSecrets()) continue;  // blank keeps the stored value
    const std::string key(field.key);
    if (textFields_[key].trimmed().isEmpty()) errors_[key] = required;
  }
  return errors_.empty();
}

// Judged by the settings as they stand in the form now, so the answer can change while the user
// edits an account.
bool AccountFormSheet::keepsStoredSecrets() const {
  return app::keepsStoredSecrets(edit_, kind_, partition(false));
}

// Only records the outcome. It shows once the caller rebuilds, which lets the busy flag change in
// the same build.
void AccountFormSheet::showResult(QString message, bool ok) {
  result_ = std::move(message);
  resultOk_ = ok;
}

QCoro::Task<> AccountFormSheet::test() {
  QPointer<AccountFormSheet> self(this);
  testing_ = true;
  // The earlier result is cleared before the wait, so that it cannot be taken for the outcome of
  // the test now running.
  result_.reset();
  resultOk_ = false;
  rebuild();

  // Blank secrets stand for the stored ones only while the connection is
  // the saved one (see connection_test.h).
  auto task = app::testAccountConnection(container_, spec(), edit_, [self] { return !self.isNull(); });
  // The sheet may be closed during this wait. The guard is handed to the test as well, so that it
  // can ask whether the form is still there.
  const app::ConnectionTestOutcome outcome = co_await std::move(task);
  const std::optional<std::string>& failure = outcome.failure;
  // Must come before any use of a member, since the coroutine can resume after the form was
  // destroyed.
  if (!self) co_return;
  const auto& l = localizationsOf(this);
  if (failure)
    showResult(qs(l.failedMessage(l10n::localizedSyncError(l, *failure))), false);
  else
    showResult(qs(l.connectedMessage()), true);
  // Cleared before the rebuild, which reads it to give the test link its handler and its usual
  // label back.
  testing_ = false;
  rebuild();
  emit settled();
}

// Refusals end here before anything is stored: missing fields are marked under their inputs, while
// a problem found by the provider's own check goes to the result line.
QCoro::Task<> AccountFormSheet::save() {
  QPointer<AccountFormSheet> self(this);
  if (!validate()) {
    rebuild();
    co_return;
  }
  const auto& l = localizationsOf(this);
  if (!edit_) {
    const l10n::ProviderLocalizations texts(l);
    if (auto problem = texts.providerValidation(descriptor_, values())) {
      showResult(qs(*problem), false);
      rebuild();
      co_return;
    }
  }
  // Set and built in before the first wait, which takes the handlers off the save and cancel
  // buttons; a second tap cannot start a second save.
  saving_ = true;
  rebuild();

  // An edited account keeps its id, so that pairings that refer to it still find it. A new one
  // gets a random UUID without braces.
  const std::string id = edit_ ? edit_->id : QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  data::Account account(id, trimmed(label_), kind_, partition(false));
  data::StringMap secrets = partition(true);
  std::optional<std::string> failure;
  try {
    auto& accounts = container_.notifier(app::accountsProvider);
    if (edit_)
      co_await accounts.update(std::move(account), std::move(secrets));
    else
      co_await accounts.add(std::move(account), std::move(secrets));
  } catch (const std::exception& e) {
    // Just the text is carried out of the handler, so that success and failure both pass the check
    // that the form still exists.
    failure = std::string(e.what());
  }
  if (!self) co_return;
  if (!failure) {
    // The order matters: the handler set in formBuilder reads saved() during settled, and popping
    // the sheet ends the wait in openForm, which then answers with that flag. saving_ stays set,
    // so the buttons remain without handlers while the sheet goes.
    saved_ = true;
    emit settled();
    if (sheet_) sheet_->pop();
    co_return;
  }
  // After a failure the form stays open with what was typed. Clearing the flag before the rebuild
  // gives its buttons their handlers back.
  saving_ = false;
  const auto& shown = localizationsOf(this);
  showResult(qs(shown.saveFailedMessage(l10n::localizedSyncError(shown, *failure))), false);
  rebuild();
  emit settled();
}

// Both kinds of input get their starting text before the change signal is connected, so filling
// them does not write back into textFields_. From then on each edit is stored at once, and a
// rebuild at any moment loses no typing.
QWidget* AccountFormSheet::buildTextInput(const ProviderField& field) {
  const std::string key(field.key);
  const QString objectName = QStringLiteral("field-") + qs(field.key);
  const QString start = textFields_[key];
  if (field.type == ProviderFieldType::multiline) {
    auto* edit = new KeyInput;
    edit->setObjectName(objectName);
    // Tab moves on to the next control instead of putting a tab character into the key.
    edit->setTabChangesFocus(true);
    edit->setPlainText(start);
    const TextStyle style = monoStyle(NativeColors::of(this), TypeSize::note, std::nullopt, 1.5);
    edit->setFont(style.font());
    if (auto helper = l10n::ProviderLocalizations(localizationsOf(this)).providerFieldHelper(kind_, field.key))
      edit->setPlaceholderText(qs(*helper));
    // Room for three lines of text, plus the 24 that KeyInput's top and bottom margins take.
    edit->setFixedHeight(static_cast<int>(std::ceil(style.lineBox() * 3)) + 24);
    connect(edit, &QPlainTextEdit::textChanged, this, [this, key, edit] { textFields_[key] = edit->toPlainText(); });
    return edit;
  }
  auto* edit = new QLineEdit;
  edit->setObjectName(objectName);
  edit->setText(start);
  if (field.secret) {
    edit->setEchoMode(QLineEdit::Password);
    TextStyle style = plainStyle(TypeSize::body, NativeColors::of(this).ink);
    style.letterSpacing = 2.3;
    edit->setFont(style.font());
  } else {
    edit->setFont(monoStyle(NativeColors::of(this), TypeSize::prose).font());
  }
  connect(edit, &QLineEdit::textChanged, this, [this, key](const QString& text) { textFields_[key] = text; });
  return edit;
}

QWidget* AccountFormSheet::buildControl(const ProviderField& field) {
  const auto& l = localizationsOf(this);
  const l10n::ProviderLocalizations texts(l);
  const std::string key(field.key);
  const QString label = qs(texts.providerFieldLabel(field.key));
  std::optional<QString> helper;
  if (auto h = texts.providerFieldHelper(kind_, field.key)) helper = qs(*h);
  if (field.type == ProviderFieldType::boolean) {
    auto it = switches_.find(key);
    const bool on = it == switches_.end() || it->second;
    // The row needs its handler when it is constructed, before there is a pointer to it. The
    // handler therefore shares this holder, which is filled right after, and the guarded pointer
    // in it turns null if the row is destroyed.
    auto holder = std::make_shared<QPointer<SwitchRow>>();
    // Stores the value and moves the switch directly, with no rebuild.
    ToggleAction change = [this, key, holder](bool value) {
      switches_[key] = value;
      if (*holder) (*holder)->setValue(value);
    };
    auto* row = new SwitchRow(
        {.label = label, .help = helper, .value = on, .onChanged = change, .key = QStringLiteral("field-") + qs(key)});
    *holder = row;
    return row;
  }
  std::optional<QString> help;
  // When editing, the note about leaving a secret blank goes before the field's own helper. A
  // multiline field gets no helper line here because buildTextInput already shows that text as its
  // placeholder.
  if (field.secret && edit_)
    help = qs(l.leaveBlankStoredValue());
  else if (field.type != ProviderFieldType::multiline)
    help = helper;
  std::optional<QString> error;
  if (auto it = errors_.find(key); it != errors_.end()) error = it->second;
  return new LabeledField(label, withError(buildTextInput(field), error), help);
}

// Makes a whole new tree from the form's members, swaps it in and puts focus, cursor and scroll
// position back. Whoever changes an error, the result or a busy flag must call it for the change
// to show.
void AccountFormSheet::rebuild() {
  const auto& l = localizationsOf(this);
  const l10n::ProviderLocalizations texts(l);
  const QString provider = qs(texts.providerLabel(kind_));

  // What the user was at: the focused control and the scroll position.
  QString focusKey;
  // Stays at -1 when the focus is not in a one-line input, and then no cursor position is
  // restored.
  int cursor = -1;
  if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) {
    // Controls get the same object names in each build, so the name finds the new counterpart of a
    // control that is about to be replaced.
    focusKey = focus->objectName();
    if (auto* line = qobject_cast<QLineEdit*>(focus)) cursor = line->cursorPosition();
  }
  const int scroll = scaffold_ ? scaffold_->body()->verticalScrollBar()->value() : 0;

  // Label.
  auto* labelEdit = new QLineEdit;
  labelEdit->setObjectName(QStringLiteral("field-label"));
  labelEdit->setText(label_);
  connect(labelEdit, &QLineEdit::textChanged, this, [this](const QString& text) { label_ = text; });
  std::optional<QString> labelError;
  if (auto it = errors_.find("label"); it != errors_.end()) labelError = it->second;
  std::vector<QWidget*> connection{new LabeledField(qs(l.labelField()), withError(labelEdit, labelError))};

  const std::vector<data::ProviderField> settings = descriptor_.settingFields();
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const ProviderField& field = settings[i];
    // For settings a, port, b, the first pass puts a and port into one row, the second is skipped
    // here and the third places b alone. A port listed first would have no field before it and
    // would not be shown.
    if (field.key == "port") continue;  // placed beside the field before it
    connection.push_back(new FieldGap);
    QWidget* control = buildControl(field);
    if (i + 1 < settings.size() && settings[i + 1].key == "port") {
      auto* pair = new QWidget;
      auto* row = new QHBoxLayout(pair);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(Metrics::itemGap);
      row->addWidget(control, 1, Qt::AlignTop);
      QWidget* port = buildControl(settings[i + 1]);
      // The fixed width leaves the rest of the row to the field before it, which has the stretch.
      port->setFixedWidth(82);
      row->addWidget(port, 0, Qt::AlignTop);
      control = pair;
    }
    connection.push_back(control);
  }

  std::vector<QWidget*> credentials;
  for (const ProviderField& field : descriptor_.secretFields()) {
    if (!credentials.empty()) credentials.push_back(new FieldGap);
    credentials.push_back(buildControl(field));
  }

  std::vector<QWidget*> body{new SheetSection(qs(l.connectionSection()), connection),
                             new SheetSection(qs(l.credentialsSection()), credentials)};
  // The shared height outlives each ResultLine, so the new line starts with the room the earlier
  // ones needed.
  body.push_back(new ResultLine(result_, resultOk_, tallestResult_));
  body.push_back(new FootNote(qs(l.credentialsStorageNote()),
                              QMargins(Metrics::gutter, Metrics::itemGap, Metrics::gutter, 20), TypeSize::note));

  // A running test takes the handler off the test link alone, so cancel and save still work; a
  // running save takes it off all three.
  const bool idle = !testing_ && !saving_;
  Action onTest;
  if (idle) onTest = [this] { launch(test()); };
  auto* testAction = new TextAction(qs(testing_ ? l.testingAction() : l.testConnectionAction()), onTest, 44,
                                    QStringLiteral("account-form-test"));
  testAction->setObjectName(QStringLiteral("account-form-test"));
  // As wide as the wider of its two labels, so that the footer keeps its
  // layout while a test runs.
  const TextStyle actionStyle = plainStyle(13, {}, 600);
  // Both labels are measured, whichever is shown now, so the width is the same in each state.
  testAction->setMinimumWidth(static_cast<int>(std::ceil(
      std::max(naturalWidth(qs(l.testConnectionAction()), actionStyle), naturalWidth(qs(l.testingAction()), actionStyle)) +
      8)));
  // The footer stretches its leading slot; the link stays at its start.
  auto* leading = new QWidget;
  auto* leadingRow = new QHBoxLayout(leading);
  leadingRow->setContentsMargins(0, 0, 0, 0);
  leadingRow->addWidget(testAction);
  leadingRow->addStretch(1);
  Action onCancel;
  if (!saving_)
    onCancel = [this] {
      if (sheet_) sheet_->pop();
    };
  Action onSave;
  if (!saving_) onSave = [this] { launch(save()); };
  const QString primary = qs(saving_ ? l.savingAction() : (edit_ ? l.saveChangesAction() : l.saveAction()));

  auto* next = new SheetScaffold(
      {.title = qs(edit_ ? l.editAccountTitle(provider.toStdString()) : l.addAccountTitle(provider.toStdString())),
       .children = body,
       .footerLeading = leading,
       .actions = {{.label = qs(l.cancelAction()),
                    .onTap = onCancel,
                    .style = SheetActionStyle::outlined,
                    .key = QStringLiteral("account-form-cancel"),
                    .weight = 1},
                   {.label = primary,
                    .onTap = onSave,
                    .style = SheetActionStyle::filled,
                    .key = QStringLiteral("account-form-save"),
                    .weight = 1.4}}});

  // The old controls may be running the handler that asked for this.
  scaffold_ = host_->set(next);
  // Needs the new scaffold_ and comes before the scroll position is restored, because the range of
  // the scroll bar depends on the height the content has in this layout.
  applyLayout(compact_);
  scaffold_->body()->verticalScrollBar()->setValue(scroll);
  if (!focusKey.isEmpty()) {
    if (auto* target = scaffold_->findChild<QWidget*>(focusKey)) {
      // With this reason Qt does not select the text of a one-line input, as it would after Tab,
      // so the next key typed does not replace it. The cursor is set after the focus.
      target->setFocus(Qt::OtherFocusReason);
      if (auto* line = qobject_cast<QLineEdit*>(target); line && cursor >= 0) line->setCursorPosition(cursor);
    }
  }
  // The desktop panel follows its content's height.
  if (sheet_) sheet_->setProgress(sheet_->progress());
}

}  // namespace tw::ui
