/*
 * Shows the sheet in which a pairing is created or edited and answers whether it was saved. The
 * stored pairing, if there is one, is copied into plain form values; the controls write their
 * choices there and have the form rebuilt from them, while the name and the remote folder stay in
 * two text inputs that are read on saving. Saving checks the values, hands the pairing to the
 * shared list and sets a flag just before it closes the sheet. The caller's task reads that flag
 * once the sheet has ended, so cancelling answers false.
 */
#include "app/ui/pairing_form/pairing_form.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QUuid>
#include <QVBoxLayout>

#include "app/data/pairing_folders.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/provider_localizations.h"
#include "app/state/accounts_notifier.h"
#include "app/state/container.h"
#include "app/state/home_folder.h"
#include "app/state/pairings_notifier.h"
#include "app/state/settings_notifier.h"
#include "app/ui/design_kit/launch.h"
#include "app/ui/design_kit/navigation.h"
#include "app/ui/design_kit/rebuild_host.h"
#include "app/ui/design_kit/transient_message.h"
#include "app/ui/form_controls/form_controls.h"
#include "app/ui/native_sheet/native_sheet.h"
#include "app/ui/pairing_form/folder_chooser.h"
#include "app/ui/theme/icons.h"
#include "app/ui/theme/localizations_scope.h"
#include "app/ui/theme/metrics.h"

namespace tw::ui {

using data::Pairing;
using data::ScheduleKind;

// Gives the key of the schedule in the select field, which has to be spelled exactly as in the
// item list of rebuild and is read back by setSchedule. An interval of 360 minutes gives
// "interval:360"; one without minutes counts as hourly and gives "interval:60".
QString scheduleValue(ScheduleKind kind, std::optional<int64_t> intervalMinutes) {
  switch (kind) {
    case ScheduleKind::manual:
      return QStringLiteral("manual");
    case ScheduleKind::onChange:
      return QStringLiteral("onChange");
    case ScheduleKind::interval:
      break;
  }
  return QStringLiteral("interval:") + QString::number(intervalMinutes.value_or(60));
}

// Takes the part after the last slash, so "/home/me/Photos" gives "'Photos'". Without a slash,
// lastIndexOf answers -1 and the whole text is used.
QString folderNameForExplainer(const QString& path) {
  return "'" + path.mid(path.lastIndexOf('/') + 1) + "'";
}

namespace {

// The folder box: icon, the chosen path (or the empty text) and the Choose link.
class FolderPicker : public QWidget {
 public:
  // The layout holds just the link, which the stretch pushes to the right. Icon and path are
  // painted, so the accessible name has to carry the text for assistive tools. The left margin of
  // 38 is where the painted text begins.
  FolderPicker(std::optional<QString> path, QString emptyText, QString choose, QString chooseName, Action onChoose)
      : path_(std::move(path)), emptyText_(std::move(emptyText)) {
    setObjectName("pairing-folder");
    setFixedHeight(44);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(path_.value_or(emptyText_));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(38, 0, 8, 0);
    row->addStretch();
    auto* link = new TextAction(choose, std::move(onChoose), 42, "pairing-choose-folder");
    link->setAccessibleName(chooseName);
    row->addWidget(link);
    link_ = link;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const NativeColors& c = NativeColors::of(this);
    p.fillRect(rect(), c.field);
    p.setPen(QPen(c.fieldBorder, 1));
    // The half pixel inset puts the middle of the 1 pixel pen on the middle of the outer pixels,
    // so the border is sharp and not cut off at the edge.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    paintIcon(p, Icon::folder, QRectF(11, 0, 18, height()), 16, c.inkSecondary);
    // The text ends 10 pixels before the link, wherever the layout has put it. With the link at x
    // = 300 the box is 300 - 38 - 10 = 252 wide.
    const QRectF textBox(38, 0, link_->x() - 38 - 10, height());
    const TextStyle style = path_ ? monoStyle(c, TypeSize::prose, c.ink) : plainStyle(TypeSize::body, c.inkTertiary);
    const qreal top = (height() - style.lineBox()) / 2;
    drawText(p, QRectF(textBox.left(), top, textBox.width(), style.lineBox()), path_.value_or(emptyText_), style,
             {.wrap = false});
  }

 private:
  std::optional<QString> path_;
  QString emptyText_;
  // Kept for its position in paintEvent; the widget itself belongs to this picker as its Qt
  // parent.
  QWidget* link_;
};

// What the form holds between rebuilds; the initial values are those of a new pairing. The folder
// and the account start empty because the user has to choose them. The minutes have a meaning just
// for the interval schedule.
struct FormValues {
  QString name;
  std::optional<QString> localPath;
  QString direction = "push";
  std::optional<std::string> accountId;
  QString remoteFolder;
  ScheduleKind scheduleKind = ScheduleKind::manual;
  std::optional<int64_t> intervalMinutes;
  int64_t concurrency = 4;
};

FormValues valuesOf(const std::optional<Pairing>& edit) {
  FormValues v;
  if (!edit) return v;
  v.name = QString::fromStdString(edit->name);
  v.localPath = QString::fromStdString(edit->localPath);
  v.direction = QString::fromStdString(edit->direction);
  v.accountId = edit->accountId;
  v.remoteFolder = QString::fromStdString(edit->remotePrefix);
  v.scheduleKind = edit->scheduleKind;
  v.intervalMinutes = edit->intervalMinutes;
  const int64_t c = edit->concurrency;
  // The select field offers 1, 2, 4 and 8. Another stored number, such as 3, is shown as 4, since
  // it would match no item.
  v.concurrency = (c == 1 || c == 2 || c == 4 || c == 8) ? c : 4;
  return v;
}

// Adding the child to the layout makes the box its parent, so the two are deleted together. The
// box gets its own parent from whoever places it.
QWidget* padded(QWidget* child, int top) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, top, 0, 0);
  l->addWidget(child);
  return box;
}

class PairingForm : public QWidget {
 public:
  // The order of the members matters: edit_ is declared before v_, so valuesOf reads the pairing
  // after it has been moved in. The form does not yet stand in a window here, so texts and colours
  // come by way of the sheet.
  PairingForm(NativeSheet& sheet, app::Container& container, std::optional<Pairing> edit, std::shared_ptr<bool> saved)
      : sheet_(sheet), container_(container), edit_(std::move(edit)), v_(valuesOf(edit_)), saved_(std::move(saved)) {
    const auto& l = l10n();
    name_ = new QLineEdit(v_.name);
    name_->setObjectName("pairing-name");
    name_->setPlaceholderText(qs(l.pairingNameExample()));
    remote_ = new QLineEdit(v_.remoteFolder);
    remote_->setObjectName("pairing-remote-folder");
    remote_->setPlaceholderText(qs(l.remoteFolderExample()));
    remote_->setFont(monoStyle(NativeColors::of(&sheet), TypeSize::prose).font());

    // The slots keep their place in the column while their content is replaced. They are empty
    // until the rebuild at the end of this constructor, which therefore has to come after all of
    // them exist.
    folderSlot_ = new RebuildHost;
    directionSlot_ = new RebuildHost;
    explainer_ = new TextBlock({}, [](const NativeColors& c) { return proseStyle(c); });
    explainer_->setObjectName("pairing-explainer");
    accountSlot_ = new RebuildHost;
    remoteSlot_ = new RebuildHost;
    scheduleSlot_ = new RebuildHost;

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(new SheetSection(qs(l.folderSection()),
                                    {new LabeledField(qs(l.nameField()), name_), new FieldGap, folderSlot_}));
    col->addWidget(new SheetSection(qs(l.directionSection()), {directionSlot_, padded(explainer_, 12)}));
    col->addWidget(new SheetSection(qs(l.destinationSection()), {accountSlot_, new FieldGap, remoteSlot_}));
    col->addWidget(new SheetSection(qs(l.scheduleSection()), {scheduleSlot_}));

    // The form follows the account list and the device name while it is open.
    container_.listen(app::accountsProvider, this, [this] { rebuild(); });
    container_.listen(app::settingsProvider, this, [this] { rebuild(); });
    rebuild();
  }

  // Checks the required values and hands the pairing to the shared list.
  QCoro::Task<> create() {
    // Updating a stored pairing suspends this coroutine with the sheet still open, so a second tap
    // on Save could start another one. It ends here without a message.
    if (saving_) co_return;
    const QString name = name_->text().trimmed();
    // This check has to come before folderRefusal and the building of the pairing, as both
    // dereference the folder and the account. A name of spaces alone is empty after trimming and
    // is refused too.
    if (name.isEmpty() || !v_.localPath || !v_.accountId) {
      showTransientMessage(&sheet_, qs(l10n().pairingRequiredMessage()));
      co_return;
    }
    if (auto refusal = folderRefusal()) {
      showTransientMessage(&sheet_, *refusal);
      co_return;
    }
    Pairing p;
    // An edited pairing keeps its id, which ties the update to the stored entry; a new one gets a
    // random UUID without braces.
    p.id = edit_ ? edit_->id : QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    p.name = name.toStdString();
    p.localPath = v_.localPath->toStdString();
    p.accountId = *v_.accountId;
    p.remotePrefix = remote_->text().trimmed().toStdString();
    p.direction = v_.direction.toStdString();
    p.scheduleKind = v_.scheduleKind;
    // Minutes are stored for the interval schedule alone, so none are left over from an earlier
    // choice.
    p.intervalMinutes = v_.scheduleKind == ScheduleKind::interval ? v_.intervalMinutes : std::nullopt;
    // The form has no control for the pause, so editing must carry it over or a paused pairing
    // would start to run again.
    p.paused = edit_ ? edit_->paused : false;
    // The compact form has no concurrency field, so it keeps the stored number even if it is one
    // the field could not show: 3 stays 3. On the desktop the same pairing is saved with the 4
    // that the field displays.
    p.concurrency = isCompact(&sheet_) ? (edit_ ? edit_->concurrency : 4) : v_.concurrency;

    // The form can be destroyed while the update is awaited. After that neither its members nor
    // the sheet reference may be touched, so this pointer, which lives in the coroutine, is
    // checked before anything else.
    QPointer<QWidget> alive(this);
    saving_ = true;
    std::optional<QString> failure;
    try {
      if (edit_) {
        // The handle is a local and so stays held across the co_await; adding needs none because
        // it returns at once.
        auto notifier = container_.notifierHandle(app::pairingsProvider);
        co_await notifier->update(p);
      } else {
        container_.notifier(app::pairingsProvider).add(p);
      }
    } catch (const std::exception& e) {
      // Shows just the first line of the error. The message is displayed after the catch block,
      // once it is known that the form still exists.
      failure = QString::fromUtf8(e.what()).section('\n', 0, 0);
    }
    if (!alive) co_return;
    saving_ = false;
    if (failure) {
      // The sheet stays open with everything as it was.
      showTransientMessage(&sheet_, *failure);
      co_return;
    }
    *saved_ = true;
    // The flag has to be set before this call, because the task waiting for the sheet reads it as
    // soon as the sheet has ended.
    sheet_.pop();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // A rebuild is needed when the width crosses between the compact and the desktop layout, not
    // for each resize. The rebuild updates compact_, so the resizes it causes do not start another
    // one.
    if (isCompact(&sheet_) != compact_) rebuild();
  }

 private:
  const l10n::AppLocalizations& l10n() const { return localizationsOf(sheet_.parentWidget()); }

  // Why the chosen folders cannot be linked, or none. A folder may come
  // from a stored pairing made before these rules, so editing checks too.
  std::optional<QString> folderRefusal() const {
    const auto& l = l10n();
    const std::string home = container_.read(app::homeFolderProvider);
    // The first reason found is the one shown: the local folder itself, then dots in the remote
    // folder, then an overlap with another pairing.
    if (auto problem = data::localFolderProblem(v_.localPath->toStdString(), home)) {
      switch (*problem) {
        case data::LocalFolderProblem::notAbsolute:
          return qs(l.localFolderAbsoluteMessage());
        case data::LocalFolderProblem::fileSystemRoot:
          return qs(l.localFolderRootMessage());
        case data::LocalFolderProblem::homeFolder:
          return qs(l.localFolderHomeMessage());
      }
    }
    if (data::hasDotSegment(remote_->text().trimmed().toStdString())) return qs(l.remoteFolderDotsMessage());
    // Two pairings over one folder would each sync the other's files and
    // copies without end.
    Pairing candidate;
    // The stored list still contains the pairing being edited, so the candidate carries its id to
    // be told apart from the others. A new pairing has no id yet and passes an empty one.
    candidate.id = edit_ ? edit_->id : std::string();
    candidate.localPath = v_.localPath->toStdString();
    candidate.accountId = *v_.accountId;
    candidate.remotePrefix = remote_->text().trimmed().toStdString();
    if (auto other = data::overlappingPairing(candidate, container_.read(app::pairingsProvider),
                                              container_.read(app::accountsProvider)))
      return qs(l.pairingOverlapMessage(other->name));
    return std::nullopt;
  }

  // Makes the controls anew from v_ and the current accounts and settings. A handler therefore has
  // to write its choice into v_ before it calls this, or the choice is lost. The name input is not
  // touched, and the remote input is moved into a new field with its text intact.
  void rebuild() {
    const auto& l = l10n();
    compact_ = isCompact(&sheet_);
    const auto& accounts = container_.read(app::accountsProvider);
    const auto& settings = container_.read(app::settingsProvider);

    folderSlot_->set(new FolderPicker(v_.localPath, qs(l.noFolderSelected()), qs(l.chooseAction()),
                                      qs(l.chooseFolderAction()), [this] { pickFolder(); }));
    // The keys are the strings stored as the pairing's direction, so renaming one would no longer
    // match the pairings already saved.
    directionSlot_->set(new SegmentedGrid<QString>({{"push", qs(l.pushDirection()), QString("→")},
                                                    {"pull", qs(l.pullDirection()), QString("←")},
                                                    {"twoWay", qs(l.twoWayDirection()), QString("⇄")}},
                                                   v_.direction,
                                                   [this](QString d) {
                                                     v_.direction = d;
                                                     rebuild();
                                                   },
                                                   {},
                                                   {.cellHeight = 44, .labelSize = 13, .key = "pairing-direction"}));
    // The pull text names this device, the push text also the chosen folder, so both must be set
    // anew when the settings or the folder change. A direction other than the two tested here is
    // explained as push.
    const std::string device = settings.deviceName;
    if (v_.direction == "pull") {
      explainer_->setText(qs(l.pullExplainer(device)));
    } else if (v_.direction == "twoWay") {
      explainer_->setText(qs(l.twoWayExplainer()));
    } else {
      const QString folder = v_.localPath ? folderNameForExplainer(*v_.localPath) : qs(l.thisFolderLabel());
      explainer_->setText(qs(l.pushExplainer(device, folder.toStdString())));
    }

    const l10n::ProviderLocalizations providers(l);
    std::vector<SelectItem<std::string>> items;
    // Stays empty when no account is chosen and also when the stored account is no longer in the
    // list; the remote folder then gets its general label and help text.
    std::optional<data::ProviderKind> chosenKind;
    for (const auto& a : accounts) {
      items.push_back({a.id, QString::fromStdString(a.label + " (" + providers.providerLabel(a.kind) + ")")});
      if (v_.accountId && a.id == *v_.accountId) chosenKind = a.kind;
    }
    accountSlot_->set(new LabeledField(qs(l.accountField()), new SelectField<std::string>(
                                                                 v_.accountId, std::move(items),
                                                                 [this](std::string id) {
                                                                   v_.accountId = id;
                                                                   rebuild();
                                                                 },
                                                                 "pairing-account", qs(l.chooseAccountHint()))));
    // The remote folder input lives on across rebuilds; only its label changes.
    remote_->setParent(nullptr);
    // Having lost its parent just before, the input is not deleted with the old field when the
    // slot is filled. The new field takes it over, with a label and a help text that depend on the
    // kind of the chosen account.
    auto* remoteField = chosenKind ? new LabeledField(qs(providers.providerPrefixLabel(*chosenKind)), remote_,
                                                      qs(providers.providerPrefixHelper(*chosenKind)))
                                   : new LabeledField(qs(l.remoteFolderField()), remote_, qs(l.remoteFolderHelper()));
    remoteField->setObjectName("pairing-remote-field");
    remoteSlot_->set(remoteField);

    auto* schedule = new QWidget;
    auto* row = new QHBoxLayout(schedule);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Metrics::itemGap);
    row->setAlignment(Qt::AlignTop);
    row->addWidget(
        new LabeledField(qs(l.runField()), new SelectField<QString>(
                                               scheduleValue(v_.scheduleKind, v_.intervalMinutes),
                                               {{"manual", qs(l.manualSchedule())},
                                                {"interval:15", qs(l.every15MinutesSchedule())},
                                                {"interval:60", qs(l.hourlySchedule())},
                                                {"interval:360", qs(l.every6HoursSchedule())},
                                                {"interval:1440", qs(l.dailySchedule())},
                                                {"onChange", qs(l.onChangeSchedule())}},
                                               [this](QString value) { setSchedule(value); }, "pairing-schedule")),
        1, Qt::AlignTop);
    // Left out of the compact layout, which is why create does not take the concurrency from v_
    // there.
    if (!compact_) {
      auto* concurrency =
          new LabeledField(qs(l.concurrencyField()), new SelectField<int64_t>(
                                                         v_.concurrency, {{1, "1"}, {2, "2"}, {4, "4"}, {8, "8"}},
                                                         [this](int64_t c) {
                                                           v_.concurrency = c;
                                                           rebuild();
                                                         },
                                                         "pairing-concurrency"));
      concurrency->setFixedWidth(120);
      row->addWidget(concurrency, 0, Qt::AlignTop);
    }
    scheduleSlot_->set(schedule);
    // The new controls can differ in height, for instance through a longer help text, so the sheet
    // has to lay itself out again.
    requestSheetLayout(sheet_.parentWidget());
  }

  // Reverses scheduleValue: the part after the last colon of "interval:360" becomes 360 minutes.
  // The two schedules without an interval clear the minutes, so a later interval starts from its
  // own key.
  void setSchedule(const QString& value) {
    if (value == "manual") {
      v_.scheduleKind = ScheduleKind::manual;
      v_.intervalMinutes.reset();
    } else if (value == "onChange") {
      v_.scheduleKind = ScheduleKind::onChange;
      v_.intervalMinutes.reset();
    } else {
      v_.scheduleKind = ScheduleKind::interval;
      v_.intervalMinutes = value.section(':', -1).toLongLong();
    }
    rebuild();
  }

  // The chooser is opened at once and its task is handed on to a coroutine that nobody awaits, so
  // the tap handler returns while the dialog is open.
  void pickFolder() { launch(awaitFolder(folderChooser().chooseDirectory(this))); }

  QCoro::Task<> awaitFolder(QCoro::Task<std::optional<QString>> choosing) {
    QPointer<QWidget> alive(this);
    const std::optional<QString> chosen = co_await std::move(choosing);
    // The form may be gone by the time the dialog answers, so that is tested first: sheet_ is a
    // member and cannot be read afterwards. A cancelled dialog leaves the earlier folder as it
    // was, and a sheet that is already closing is not rebuilt.
    if (!alive || !chosen || sheet_.closing()) co_return;
    v_.localPath = *chosen;
    rebuild();
  }

  // References, not owned: the sheet and the container have to live at least as long as the form.
  NativeSheet& sheet_;
  app::Container& container_;
  std::optional<Pairing> edit_;
  FormValues v_;
  QLineEdit* name_;
  QLineEdit* remote_;
  RebuildHost* folderSlot_;
  RebuildHost* directionSlot_;
  TextBlock* explainer_;
  RebuildHost* accountSlot_;
  RebuildHost* remoteSlot_;
  RebuildHost* scheduleSlot_;
  // The layout of the last rebuild, which resizeEvent compares with the present one.
  bool compact_ = false;
  bool saving_ = false;
  std::shared_ptr<bool> saved_;
};

// The flag is shared by the form, which sets it, and the waiting task, which reads it after the
// sheet and the form may be gone. It starts as false, so any end of the sheet without a save
// counts as not saved.
struct Opened {
  std::shared_ptr<bool> saved = std::make_shared<bool>(false);
  NativeSheet::Builder builder;
};

Opened formBuilder(app::Container& container, std::optional<Pairing> edit) {
  Opened opened;
  auto saved = opened.saved;
  // The container is captured by reference and must outlive the sheet. The pairing is a copy, so
  // the form starts from the values found when it was asked for, whatever happens to the list
  // meanwhile.
  opened.builder = [&container, edit, saved](NativeSheet& sheet) {
    const auto& l = localizationsOf(sheet.parentWidget());
    auto* form = new PairingForm(sheet, container, edit, saved);
    return new SheetScaffold(
        {.title = qs(edit ? l.editPairingTitle() : l.newPairingTitle()),
         .children = {form},
         .actions = {{.label = qs(l.cancelAction()), .onTap = [&sheet] { sheet.pop(); }, .key = "pairing-cancel"},
                     {.label = qs(edit ? l.saveChangesAction() : l.createPairingAction()),
                      .onTap = [form] { launch(form->create()); },
                      .style = SheetActionStyle::filled,
                      .key = "pairing-save",
                      .weight = 1.4}}});
  };
  return opened;
}

// Both parameters are taken by value, so the coroutine's frame keeps the task and the flag alive
// after showPairingForm has returned.
QCoro::Task<bool> awaitForm(QCoro::Task<std::optional<std::monostate>> sheet, std::shared_ptr<bool> saved) {
  co_await std::move(sheet);
  co_return bool(*saved);
}

}  // namespace

// Not a coroutine itself: the pairing is looked up and the sheet requested during the call, and
// just the waiting is left to the returned task.
QCoro::Task<bool> showPairingForm(QWidget* context, app::Container& container, std::optional<std::string> pairingId) {
  std::optional<Pairing> edit;
  if (pairingId) {
    for (const auto& p : container.read(app::pairingsProvider)) {
      if (p.id == *pairingId) {
        edit = p;
        break;
      }
    }
    // An id that is not in the list opens no sheet and answers false, instead of showing an empty
    // form that would create a new pairing. The lambda captures nothing, so its task does not
    // depend on the temporary lambda object.
    if (!edit) return []() -> QCoro::Task<bool> { co_return false; }();
  }
  Opened opened = formBuilder(container, std::move(edit));
  return awaitForm(showNativeSheet<std::monostate>(context, opened.builder), opened.saved);
}

}  // namespace tw::ui
