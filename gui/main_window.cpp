/*
 * Builds the operator's window of an ECU programmer and runs each job on a worker thread. A button
 * or menu entry leads to StartJob, which asks for a file, copies the choices into a JobRequest and
 * starts RunWorker. Stage and progress reports return as calls handed to the window's thread; for
 * a question or the result the worker blocks on a ResultWait until the box is closed or the window
 * lets it go. resultMutex_ guards closing_, pendingResult_ and jobWarnings_, and endMutex_ guards
 * workerEnded_. A waiting worker must be released before its thread is joined, or both threads
 * wait for each other.
 */
#include "gui/main_window.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>

#include "image/image_format.h"
#include "job/backup.h"
#include "job/journal.h"
#include "link/abort.h"
#include "link/link.h"
#include "link/port_list.h"
#include "link/status.h"
#include "text/catalogue.h"
#include "text/job_fault_text.h"
#include "text/journal_table.h"
#include "text/success_text.h"

#ifndef ECUPROG_VERSION
// Stands in when the build passes no version; RecordInJournal hands it to the journal with each
// job.
#define ECUPROG_VERSION "unknown"
#endif

namespace ecu {

// Set at the end of the constructor. The destructor clears it only when it still points at the
// window being destroyed, so a window made later keeps its entry.
TForm1* Form1 = nullptr;

namespace {

// What the window keeps for the next start of the program: the port row's device, the COM
// button, the speed, the model, the verification and the folder of the last file chosen.
const char* const kDeviceSetting = "port/device";
// Kept as the button's number, 1 to 4, not as an array index; LoadChoices subtracts one and
// SaveChoices adds it.
const char* const kComSetting = "port/com";
const char* const kBaudSetting = "port/baud";
const char* const kModelSetting = "ecu/model";
const char* const kVerifySetting = "job/verify";
const char* const kBackupSetting = "job/backup";
// "auto": the fastest line rate both ends carry once the boot program runs; "loader": the
// loader's rate throughout.
const char* const kRateSetting = "port/rate";
// LoadChoices compares with this word alone, so "auto", a missing key or any other text leaves the
// menu entry unticked.
const char* const kRateLoader = "loader";
const char* const kRateAuto = "auto";
const char* const kFolderSetting = "files/folder";

// The visible name of a filter is followed by the patterns Qt filters with; the dialog hides
// that last part, so the operator sees the name as written.
const char* const kAllSupportedPatterns = " (*.bin *.abs *.hex *.s19 *.srec *.mot)";
const char* const kHexPatterns = " (*.hex *.s19 *.srec *.mot)";
const char* const kBinaryPatterns = " (*.abs *.bin)";
const char* const kEepromPatterns = " (*.bin)";
const char* const kAnyFilePatterns = " (*)";

QString FromUtf8(const char* text) { return QString::fromUtf8(text); }

// The window speaks Russian.
const Catalogue& Texts() {
  // Built at the first call. C++ makes the initialisation of a local static safe between threads,
  // which matters here: the worker words warnings and faults through Texts() while the window uses
  // it too.
  static const Catalogue catalogue(Language::Russian);
  return catalogue;
}

QString Caption() { return FromUtf8(Texts().Text(Msg::WindowCaption)); }

// Radio buttons with the same parent exclude each other, so the group box passed as parent is what
// makes a set of buttons one choice. The place is counted from that parent's corner, and the
// parent deletes the button.
QRadioButton* MakeRadio(QWidget* parent, const char* name, const char* caption, QRect place) {
  auto* radio = new QRadioButton(FromUtf8(caption), parent);
  radio->setObjectName(QString::fromLatin1(name));
  radio->setGeometry(place);
  return radio;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const char* caption, QRect place) {
  auto* group = new QGroupBox(FromUtf8(caption), parent);
  group->setObjectName(QString::fromLatin1(name));
  group->setGeometry(place);
  return group;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, QRect place) {
  auto* button = new QPushButton(FromUtf8(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(place);
  button->setAutoDefault(false);
  return button;
}

// The sixteen colours of the classic palette that the icon is drawn with.
QPixmap DrawIcon(int size) {
  const QColor black(0, 0, 0), darkGray(128, 128, 128), lightGray(192, 192, 192),
      white(255, 255, 255), darkBlue(0, 0, 128), yellow(255, 255, 0), darkGreen(0, 128, 0),
      red(255, 0, 0);
  QPixmap pixmap(size, size);
  // A new pixmap has undefined contents, so what the drawing does not cover must be cleared first.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing, false);
  // Everything below is laid out on a 64 by 64 grid. For size 32 the factor is 0.5, so the housing
  // at (4, 6), 56 wide and 44 high, lands at (2, 3), 28 wide and 22 high.
  p.scale(size / 64.0, size / 64.0);

  // The ECU housing: a grey box with a dark frame and a connector strip at the bottom.
  p.setPen(QPen(black, 2));
  p.setBrush(lightGray);
  p.drawRect(4, 6, 56, 44);
  p.setBrush(darkGray);
  p.drawRect(10, 50, 44, 8);
  p.setPen(Qt::NoPen);
  p.setBrush(yellow);
  // Six contacts, at x = 14, 20, 26, 32, 38 and 44; the next step, 50, is past the limit. The last
  // one ends at 47, inside the strip that runs from 10 to 54.
  for (int x = 14; x <= 48; x += 6) p.drawRect(x, 53, 3, 3);

  // The flash chip on the board, with its pins.
  p.setPen(QPen(black, 2));
  p.setBrush(darkBlue);
  p.drawRect(16, 14, 32, 26);
  p.setPen(Qt::NoPen);
  p.setBrush(white);
  // Four pins on each side, at y = 17, 23, 29 and 35. They are 4 wide and start at 11 and 49, just
  // outside the chip's body from 16 to 48.
  for (int y = 17; y <= 35; y += 6) {
    p.drawRect(11, y, 4, 3);
    p.drawRect(49, y, 4, 3);
  }

  // A lightning arrow into the chip: the programmer at work.
  QPainterPath bolt;
  bolt.moveTo(35, 12);
  bolt.lineTo(24, 29);
  bolt.lineTo(31, 29);
  bolt.lineTo(27, 44);
  bolt.lineTo(41, 24);
  bolt.lineTo(34, 24);
  bolt.closeSubpath();
  p.setPen(QPen(red, 1));
  p.setBrush(yellow);
  p.drawPath(bolt);

  // The status lamp of the housing.
  p.setPen(QPen(black, 1));
  p.setBrush(darkGreen);
  p.drawRect(52, 9, 5, 4);
  return pixmap;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Dialogs, icon, device list

std::unique_ptr<QFileDialog> MakeFileDialog(FileDialogKind kind, QWidget* parent) {
  // The dialog is only set up here and returned to the caller, who shows it and owns it. Flash
  // kinds leave the switch by break and share the last lines; EEPROM kinds return from inside it.
  auto dialog = std::make_unique<QFileDialog>(parent);
  // The dialog of this program, not the desktop's: its filter names and initial name must
  // read as set here on every platform.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setOption(QFileDialog::HideNameFilterDetails, true);
  dialog->setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
  // Where the operator last found or left a file.
  const QString folder = QSettings().value(QLatin1String(kFolderSetting)).toString();
  // A remembered folder that has been removed, or sits on a drive now absent, is passed over and
  // the dialog opens where Qt puts it.
  if (!folder.isEmpty() && QFileInfo(folder).isDir()) dialog->setDirectory(folder);
  // A save dialog asks before it replaces an existing file (Qt's own question).
  switch (kind) {
    case FileDialogKind::Open:
    case FileDialogKind::OpenToVerify: {
      dialog->setWindowTitle(FromUtf8(Texts().Text(kind == FileDialogKind::Open ? Msg::DialogOpenTitle
                                                                            : Msg::DialogVerifyTitle)));
      dialog->setAcceptMode(QFileDialog::AcceptOpen);
      // Every format the job reads first, so that no file is hidden at the start.
      const QString all = FromUtf8(Texts().Text(Msg::FilterAllSupported)) +
                          QLatin1String(kAllSupportedPatterns);
      dialog->setNameFilters(
          {all, FromUtf8(Texts().Text(Msg::DialogHexFilter)) + QLatin1String(kHexPatterns),
           FromUtf8(Texts().Text(Msg::DialogBinaryOpenFilter)) + QLatin1String(kBinaryPatterns)});
      dialog->selectNameFilter(all);
      break;
    }
    case FileDialogKind::Save: {
      dialog->setWindowTitle(FromUtf8(Texts().Text(Msg::DialogSaveTitle)));
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      const QString binary =
          FromUtf8(Texts().Text(Msg::DialogBinarySaveFilter)) + QLatin1String(kBinaryPatterns);
      dialog->setNameFilters({binary});
      dialog->selectNameFilter(binary);
      break;
    }
    case FileDialogKind::OpenEeprom:
    case FileDialogKind::SaveEeprom: {
      // The EEPROM is kept as a binary image.
      const bool save = kind == FileDialogKind::SaveEeprom;
      // Both EEPROM kinds share this branch: save picks the title and the accept mode, while
      // filters and suffix are the same.
      dialog->setWindowTitle(FromUtf8(Texts().Text(save ? Msg::DialogSaveEepromTitle : Msg::DialogOpenEepromTitle)));
      dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
      const QString binary = FromUtf8(Texts().Text(Msg::DialogEepromFilter)) + QLatin1String(kEepromPatterns);
      dialog->setNameFilters({binary, FromUtf8(Texts().Text(Msg::DialogAnyFileFilter)) + QLatin1String(kAnyFilePatterns)});
      dialog->selectNameFilter(binary);
      dialog->setDefaultSuffix(QStringLiteral("bin"));
      dialog->selectFile(QStringLiteral("*.bin"));
      // Returns here because the lines after the switch would replace the "bin" suffix and name
      // pattern with "abs".
      return dialog;
    }
  }
  // Only the flash dialogs get here. The suffix is added to a name typed without one, so "dump" is
  // returned as "dump.abs".
  dialog->setDefaultSuffix(QStringLiteral("abs"));
  dialog->selectFile(QStringLiteral("*.abs"));
  return dialog;
}

// Each size is drawn on its own from the same grid, so the small icon has plain edges instead of a
// smoothed copy of the large one.
QIcon ProgramIcon() {
  QIcon icon;
  icon.addPixmap(DrawIcon(64));
  icon.addPixmap(DrawIcon(32));
  return icon;
}

QString PortDescription(const PortDetails& port) {
  return QString::fromStdString(Texts().PortDescription(port));
}

std::vector<SerialDeviceEntry> FindSerialDevices() {
  // The ports the command line's "ports" lists, with what the system tells of them.
  const std::vector<PortDetails> ports = ListSerialPortDetails();
  // Filled in two passes, aliases and then plain names. A port P with alias A and description D
  // gives first A, described as "P, D", and later P, described as D.
  std::vector<SerialDeviceEntry> devices;
  std::set<QString> seen;
  auto add = [&](const QString& path, const QString& description) {
    // insert() tells through second whether the path is new. A path that comes up again is
    // dropped, so the first description given for it stays.
    if (!path.isEmpty() && seen.insert(path).second) devices.push_back({path, description});
  };
  // Stable names of USB adapters first: they survive re-plugging, unlike ttyUSB numbers.
  for (const PortDetails& port : ports) {
    const QString name = QString::fromStdString(port.name);
    const QString about = PortDescription(port);
    for (const std::string& alias : port.aliases) {
      add(QString::fromStdString(alias),
          about.isEmpty() ? name : name + QStringLiteral(", ") + about);
    }
  }
  for (const PortDetails& port : ports) {
    add(QString::fromStdString(port.name), PortDescription(port));
  }
  return devices;
}

PortDeviceBox::PortDeviceBox(QWidget* parent) : QComboBox(parent) {
  // The field takes any path, also one the list does not show. NoInsert keeps a path confirmed
  // with Enter from becoming a list entry without a path in its item data, which Device() looks
  // for.
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  // A chosen entry leaves only its path in the edit field.
  connect(this, &QComboBox::activated, this, [this](int index) {
    const QString path = itemData(index).toString();
    if (!path.isEmpty()) setEditText(path);
  });
  // Fills the list at once; the field stays empty, since Rescan puts back the text it found.
  Rescan();
}

// Refreshes the list without disturbing the field. clear() also empties the edit text, so the text
// is taken first and written back last.
void PortDeviceBox::Rescan() {
  const QString typed = currentText();
  clear();
  for (const SerialDeviceEntry& device : FindSerialDevices()) {
    const QString shown = device.description.isEmpty()
                              ? device.path
                              : device.path + QStringLiteral(" — ") + device.description;
    // The shown text goes with the bare path as item data; Device() and the activated handler read
    // the path from there instead of cutting the text apart.
    addItem(shown, device.path);
  }
  // Adding to an empty box makes its first entry current, which would put a device in the field
  // that nobody chose. Deselecting empties the field again, so the operator's text must be
  // restored after this and not before.
  setCurrentIndex(-1);
  setEditText(typed);
  // Entries with a description are usually wider than the box. The popup takes the width of the
  // longest entry plus 8 pixels, but is never narrower than the box; an empty list falls back to
  // the box's width.
  view()->setMinimumWidth(std::max(width(), view()->sizeHintForColumn(0) + 8));
}

// Gives the path whether the field holds a bare path or a whole list entry: "P — D" is found in
// the list and yields P, while a typed text that matches no entry comes back trimmed. An empty
// result leaves the job on the chosen COM button's port.
QString PortDeviceBox::Device() const {
  const QString text = currentText().trimmed();
  const int index = findText(text);
  if (index >= 0) {
    const QString path = itemData(index).toString();
    if (!path.isEmpty()) return path;
  }
  return text;
}

void PortDeviceBox::showPopup() {
  // Looks for ports each time the list opens, so an adapter plugged in after the start appears
  // without a restart.
  Rescan();
  QComboBox::showPopup();
}

namespace {

// The separator goes in only once there is text, so empty parts at the front leave no gap: "", "a"
// gives "a". An empty part further on still gets its separator: "a", "", "b" gives two separators
// in a row.
QString Joined(const std::vector<std::string>& parts, const char* separator) {
  QString text;
  for (const std::string& part : parts) {
    if (!text.isEmpty()) text += QLatin1String(separator);
    text += QString::fromStdString(part);
  }
  return text;
}

}  // namespace

QString ResultBoxText(const JobResult& result, JobKind kind) {
  return Joined(Texts().FailureParagraphs(result, kind), "\n\n");
}

QString IdentityText(const EcuIdentity& identity) {
  return Joined(Texts().IdentityLines(identity), "\n");
}

QString VerificationText(const VerifyReport& report) {
  return QString::fromStdString(Texts().VerificationText(report));
}

QString WarningsQuestionText(const std::vector<std::string>& warnings) {
  return QString::fromStdString(Texts().WarningsQuestion(warnings));
}

// ---------------------------------------------------------------------------------------------
// The reports of the worker reach the window through queued calls (direct calls when they come
// from the window's own thread).

class TForm1::WindowReporter : public JobReporter {
 public:
  explicit WindowReporter(TForm1* form) : form_(form) {}

  // The lambda copies its values, because from the worker it runs later on the window's thread,
  // when these parameters are gone. Naming the form as the context makes Qt drop calls still
  // queued when the form is destroyed.
  void Stage(JobStage stage, uint32_t bytes) override {
    QMetaObject::invokeMethod(form_,
                              [form = form_, stage, bytes] { form->StageBegins(stage, bytes); });
  }
  void Progress(int percent) override {
    QMetaObject::invokeMethod(form_, [form = form_, percent] { form->StageProgress(percent); });
  }
  // Stored directly under the form's lock instead of being queued, so the warning is in place
  // before the job's result box collects the list.
  void Warning(const ImageWarning& warning) override {
    form_->KeepWarning(Texts().WarningText(warning));
  }
  void JobButtons(bool enabled) override {
    QMetaObject::invokeMethod(form_, [form = form_, enabled] { form->SetJobButtons(enabled); });
  }
  // Blocks the worker until the box is closed or the window releases the wait; the job does not go
  // on behind an open box.
  void Result(const JobResult& result) override { form_->ShowResultAndWait(result); }
  bool ConfirmWarnings(const std::vector<ImageWarning>& warnings) override {
    std::vector<std::string> worded;
    for (const ImageWarning& w : warnings) worded.push_back(Texts().WarningText(w));
    return form_->AskAndWait(worded);
  }
  // The unnamed second argument is ignored: the operator's answer decides, or Refuse when the
  // window is going away.
  PartialImage ChoosePartialImage(const ImageCoverage& coverage, PartialImage) override {
    return form_->AskPartialAndWait(coverage);
  }
  bool ConfirmRewrite() override {
    return form_->AskAndWait(FromUtf8(Texts().Text(Msg::RewriteQuestion)));
  }

 private:
  // Not owned. The form holds this reporter in reporter_, and its destructor joins the worker
  // before members are destroyed, so the pointer stays good for the whole job.
  TForm1* form_;
};

// The worker's wait for the operator to close the result box.
struct TForm1::ResultWait {
  std::mutex mutex;
  std::condition_variable closed;
  bool done = false;

  // May run twice for one wait, once from ReleaseWaitingWorker and once from the queued box call.
  // The flag just stays set, so the second call does no harm.
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    closed.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition covers a Finish() that came before the wait began, and wake-ups without a
    // cause; in both cases done alone decides.
    closed.wait(lock, [this] { return done; });
  }
};

// ---------------------------------------------------------------------------------------------
// The window

TForm1::TForm1(QWidget* parent)
    : QWidget(parent), reporter_(std::make_unique<WindowReporter>(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(Caption());
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  // The controls below have fixed pixel places without a layout, so the window must not change its
  // size.
  setFixedSize(kClientWidth, kClientHeight);
  setWindowIcon(ProgramIcon());

  // 8 points at 96 pixels per inch; where the classic face is missing, a narrow sans face.
  QFont face;
  face.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
                    QStringLiteral("DejaVu Sans")});
  // 8 points × 96 / 72 = 10.67, rounded to 11. A size in pixels keeps the captions fitting the
  // fixed rectangles on screens of other densities.
  face.setPixelSize(11);
  setFont(face);

  comPortGroup = MakeGroup(this, "SerialPort", Texts().Text(Msg::WindowComPortGroup), {16, 16, 89, 89});
  comPort1 = MakeRadio(comPortGroup, "COM1_", Texts().Format(Msg::WindowComButton, 1).c_str(), {8, 16, 65, 17});
  comPort2 = MakeRadio(comPortGroup, "COM2_", Texts().Format(Msg::WindowComButton, 2).c_str(), {8, 32, 65, 17});
  comPort3 = MakeRadio(comPortGroup, "COM3_", Texts().Format(Msg::WindowComButton, 3).c_str(), {8, 48, 65, 17});
  comPort4 = MakeRadio(comPortGroup, "COM4_", Texts().Format(Msg::WindowComButton, 4).c_str(), {8, 64, 65, 17});
  // The checked state set here is the fallback: LoadChoices leaves it alone when the saved number
  // is not 1 to 4.
  comPort1->setChecked(true);

  modelGroup = MakeGroup(this, "GroupBox1", Texts().Text(Msg::WindowModelGroup), {112, 16, 161, 41});
  januaryModel = MakeRadio(modelGroup, "January", ModelInfo(EcuModel::January).displayName, {8, 16, 65, 17});
  mikasModel = MakeRadio(modelGroup, "Mikas", ModelInfo(EcuModel::Mikas).displayName, {88, 16, 65, 17});
  januaryModel->setChecked(true);

  writeButton = MakeButton(this, "WriteECU", Texts().Text(Msg::WindowWriteButton), {112, 72, 161, 25});
  readButton = MakeButton(this, "ReadECU", Texts().Text(Msg::WindowReadButton), {112, 104, 161, 25});

  baudGroup = MakeGroup(this, "GroupBox2", Texts().Text(Msg::WindowBaudGroup), {16, 112, 89, 57});
  baud38400 = MakeRadio(baudGroup, "Baud38400", Texts().Text(Msg::WindowBaud38400), {8, 16, 73, 17});
  baud19200 = MakeRadio(baudGroup, "Baud19200", Texts().Text(Msg::WindowBaud19200), {8, 32, 73, 17});
  baud38400->setChecked(true);

  exitButton = MakeButton(this, "ExitButton", Texts().Text(Msg::WindowExitButton), {200, 144, 73, 25});

  // The port row: a device for the chosen COM button, or empty for the COM button's own port.
  deviceLabel = new QLabel(FromUtf8(Texts().Text(Msg::WindowDeviceLabel)), this);
  deviceLabel->setObjectName(QStringLiteral("PortDeviceLabel"));
  deviceLabel->setGeometry(16, 176, 89, 21);
  deviceBox = new PortDeviceBox(this);
  deviceBox->setObjectName(QStringLiteral("PortDevice"));
  deviceBox->setGeometry(112, 176, 161, 21);
  deviceBox->setToolTip(
      FromUtf8(Texts().Text(Msg::WindowDeviceTip)));
  deviceLabel->setBuddy(deviceBox);

  verifyBox = new QCheckBox(FromUtf8(Texts().Text(Msg::WindowVerifyBox)), this);
  verifyBox->setObjectName(QStringLiteral("VerifyAfterWrite"));
  verifyBox->setGeometry(112, 199, 161, 17);
  verifyBox->setChecked(true);
  verifyBox->setToolTip(FromUtf8(Texts().Text(Msg::WindowVerifyTip)));

  // The job row: the stop button and the other jobs, under the port row.
  const int jobRowTop = kClientHeight - kStatusBarHeight - kProgressHeight - 29;
  // The 29 in jobRowTop is the row's height of 25 plus a gap of 4 pixels above the progress bar.
  stopButton = MakeButton(this, "StopJob", Texts().Text(Msg::WindowStopButton), {16, jobRowTop, 89, 25});
  // Enabled by StartJob once a job is set up, and switched off again by a stop, by the result box
  // or by WorkerDone.
  stopButton->setEnabled(false);
  stopButton->setToolTip(FromUtf8(Texts().Text(Msg::WindowStopTip)));
  moreJobsButton = MakeButton(this, "MoreJobs", Texts().Text(Msg::WindowMoreJobsButton), {112, jobRowTop, 161, 25});
  moreJobsMenu = new QMenu(moreJobsButton);
  moreJobsMenu->setObjectName(QStringLiteral("MoreJobsMenu"));
  readEepromAction = moreJobsMenu->addAction(FromUtf8(Texts().Text(Msg::WindowMenuReadEeprom)));
  writeEepromAction = moreJobsMenu->addAction(FromUtf8(Texts().Text(Msg::WindowMenuWriteEeprom)));
  moreJobsMenu->addSeparator();
  verifyAction = moreJobsMenu->addAction(FromUtf8(Texts().Text(Msg::WindowMenuVerify)));
  identifyAction = moreJobsMenu->addAction(FromUtf8(Texts().Text(Msg::WindowMenuIdentify)));
  journalAction = moreJobsMenu->addAction(FromUtf8(Texts().Text(Msg::WindowMenuJournal)));
  moreJobsMenu->addSeparator();
  backupAction = moreJobsMenu->addAction(FromUtf8(Texts().Text(Msg::WindowBackupSetting)));
  backupAction->setCheckable(true);
  backupAction->setChecked(true);
  backupFolderAction =
      moreJobsMenu->addAction(FromUtf8(Texts().Text(Msg::WindowMenuBackupFolder)));
  keepLoaderRateAction =
      moreJobsMenu->addAction(FromUtf8(Texts().Text(Msg::WindowMenuKeepLoaderRate)));
  keepLoaderRateAction->setCheckable(true);
  moreJobsButton->setMenu(moreJobsMenu);

  progressBar = new QProgressBar(this);
  progressBar->setObjectName(QStringLiteral("Progress"));
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  // The figure stands in the second status panel instead; ShowPercent sets both together.
  progressBar->setTextVisible(false);
  progressBar->setGeometry(0, kClientHeight - kStatusBarHeight - kProgressHeight, kClientWidth,
                        kProgressHeight);

  statusBar = new QStatusBar(this);
  statusBar->setObjectName(QStringLiteral("StatusBar"));
  statusBar->setSizeGripEnabled(false);
  statusBar->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
  // A reference to the pointer, so that each new label is stored in statusPanels_ and not in a
  // copy. The first panel shows the stage, the second the percentage.
  for (QLabel*& panel : statusPanels_) {
    panel = new QLabel(statusBar);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setContentsMargins(2, 0, 2, 0);
  }
  statusPanels_[0]->setFixedWidth(kStatusPanelWidth);
  statusPanels_[1]->setText(QStringLiteral("0%"));
  statusBar->addWidget(statusPanels_[0]);
  statusBar->addWidget(statusPanels_[1], 1);

  connect(writeButton, &QPushButton::clicked, this, &TForm1::WriteECUClick);
  connect(readButton, &QPushButton::clicked, this, &TForm1::ReadECUClick);
  connect(exitButton, &QPushButton::clicked, this, &TForm1::ExitButtonClick);
  connect(stopButton, &QPushButton::clicked, this, &TForm1::StopJobClick);
  connect(readEepromAction, &QAction::triggered, this, &TForm1::ReadEepromClick);
  connect(writeEepromAction, &QAction::triggered, this, &TForm1::WriteEepromClick);
  connect(verifyAction, &QAction::triggered, this, &TForm1::VerifyFlashClick);
  connect(identifyAction, &QAction::triggered, this, &TForm1::IdentifyClick);
  connect(backupFolderAction, &QAction::triggered, this, &TForm1::OpenBackupFolderClick);
  connect(journalAction, &QAction::triggered, this, &TForm1::ShowJournalClick);

  // Must come after all controls and menu entries exist, since it writes to them, and after their
  // defaults, which the saved choices override.
  LoadChoices();

  // Moves the bar through the stages that report no progress of their own (the erase).
  progressTimer_ = new QTimer(this);
  progressTimer_->setInterval(100);
  connect(progressTimer_, &QTimer::timeout, this, [this] {
    // clock_ is started by StartJob, so the meter gets milliseconds since the start of the job.
    meter_.Tick(static_cast<uint64_t>(clock_.elapsed()));
    if (meter_.Active()) ShowPercent(meter_.Percent());
  });

  // An empty optional means the operator cancelled, and StartJob then gives up without touching
  // anything. exec() runs its own event loop, so timers and queued calls go on while the dialog is
  // open.
  fileChooser_ = [this](FileDialogKind kind) -> std::optional<QString> {
    std::unique_ptr<QFileDialog> dialog = MakeFileDialog(kind, this);
    if (dialog->exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    return files.isEmpty() ? QString() : files.front();
  };
  messagePresenter_ = [this](const MessageBoxRequest& request) {
    QMessageBox box(request.icon, request.title, request.text, QMessageBox::Ok, this);
    box.exec();
  };
  questionPresenter_ = [this](const MessageBoxRequest& request) {
    QMessageBox box(request.icon, request.title, request.text,
                    QMessageBox::Yes | QMessageBox::No, this);
    // Enter picks No, and so does Escape, so a question is confirmed only by a deliberate Yes.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
  };
  partialPresenter_ = [this](const MessageBoxRequest& request) {
    QMessageBox box(request.icon, request.title, request.text,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Yes);
    const int answer = box.exec();
    // Yes merges and No fills with the erased value; Cancel, which Escape also gives, refuses the
    // image.
    return answer == QMessageBox::Yes  ? PartialImage::Merge
           : answer == QMessageBox::No ? PartialImage::FillErased
                                       : PartialImage::Refuse;
  };
  // Runs on the worker thread. The Link is local, so every job starts with a fresh one, and it is
  // destroyed on the same thread when the job returns or throws.
  jobRunner_ = [](const JobRequest& request, JobReporter& reporter, AbortToken& abort) {
    Link link;
    return JobThread(link, request, reporter, abort);
  };

  Form1 = this;
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
  // A job still running is stopped: nothing is left to show its result.
  if (JobRunning()) abort_.Post();
  // Must come before the join. A worker waiting for a box depends on this thread to show it, and
  // this thread would be stuck in join() for good.
  ReleaseWaitingWorker();
  // Also needed for a job that has ended but whose WorkerDone was not delivered yet: destroying a
  // std::thread that is still joinable terminates the program.
  if (worker_.joinable()) worker_.join();
}

// Asks for the end but does not wait for it; WaitForJobEnd or the destructor does the join.
// closing_ stays set until the next StartJob, so the job shows no further boxes of its own in
// between.
void TForm1::StopJobForExit() {
  if (JobRunning()) abort_.Post();
  ReleaseWaitingWorker();
}

void TForm1::ReleaseWaitingWorker() {
  // A worker waiting for its result box or for an answer is let go: no box is shown any more.
  std::lock_guard<std::mutex> lock(resultMutex_);
  // The worker tests closing_ and registers its wait under this same lock. So either it sees the
  // flag and does not wait, or its wait is already registered and is finished here; there is no
  // gap between the two.
  closing_ = true;
  if (pendingResult_) pendingResult_->Finish();
}

// During a job the close is turned into a stop request: the event is ignored, and WorkerDone calls
// close() again once the job has ended. Without a job the choices are saved and the window closes.
void TForm1::closeEvent(QCloseEvent* event) {
  if (JobRunning()) {
    // Already stopping: the window closes when the job has ended.
    if (closeAfterJob_) {
      event->ignore();
      return;
    }
    std::string question = Texts().Text(Msg::CloseDuringJob);
    if (runningKind_ == JobKind::WriteFlash) {
      question += std::string("\n\n") + Texts().Text(Msg::CloseDuringWrite);
    }
    // The question box runs an event loop, so the job's reports and even its WorkerDone may arrive
    // before the answer. That is why JobRunning() is asked again below.
    const bool stop = questionPresenter_(
        {FromUtf8(Texts().Text(Msg::WindowCaption)), QString::fromStdString(question),
         QMessageBox::Warning});
    // The job may have ended while the question was open.
    if (stop && JobRunning()) {
      // Set before the stop is posted; it makes WorkerDone close the window and keeps further
      // close attempts from asking again.
      closeAfterJob_ = true;
      StopJobClick();
    }
    // Stays open after a No, or while the job is still stopping. After a Yes to a job that ended
    // in the meantime, control falls through and the window closes now.
    if (!stop || JobRunning()) {
      event->ignore();
      return;
    }
  }
  SaveChoices();
  QWidget::closeEvent(event);
}

void TForm1::LoadChoices() {
  const QSettings settings;
  // Set as text and not looked up in the list, so a device that is unplugged at the moment is
  // still remembered.
  deviceBox->setEditText(settings.value(QLatin1String(kDeviceSetting)).toString());
  QRadioButton* const ports[] = {comPort1, comPort2, comPort3, comPort4};
  const int com = settings.value(QLatin1String(kComSetting), 1).toInt();
  // The check guards the array index. A damaged value turns into 0 through toInt() and leaves the
  // default button checked.
  if (com >= 1 && com <= 4) ports[com - 1]->setChecked(true);
  // Any value other than 19200 selects 38400, so exactly one button ends up checked.
  const int baud = settings.value(QLatin1String(kBaudSetting), 38400).toInt();
  (baud == 19200 ? baud19200 : baud38400)->setChecked(true);
  const QString model = settings.value(QLatin1String(kModelSetting)).toString();
  (model == QLatin1String(ModelInfo(EcuModel::Mikas).cliName) ? mikasModel : januaryModel)
      ->setChecked(true);
  verifyBox->setChecked(settings.value(QLatin1String(kVerifySetting), true).toBool());
  backupAction->setChecked(settings.value(QLatin1String(kBackupSetting), true).toBool());
  keepLoaderRateAction->setChecked(settings.value(QLatin1String(kRateSetting)).toString() ==
                                   QLatin1String(kRateLoader));
}

void TForm1::SaveChoices() const {
  QSettings settings;
  // Stores the path Device() extracts, not the entry with its description, which may read
  // differently at the next start.
  settings.setValue(QLatin1String(kDeviceSetting), deviceBox->Device());
  QRadioButton* const ports[] = {comPort1, comPort2, comPort3, comPort4};
  for (int i = 0; i < 4; ++i) {
    if (ports[i]->isChecked()) settings.setValue(QLatin1String(kComSetting), i + 1);
  }
  settings.setValue(QLatin1String(kBaudSetting), baud19200->isChecked() ? 19200 : 38400);
  settings.setValue(QLatin1String(kModelSetting),
                    QLatin1String(ModelInfo(mikasModel->isChecked() ? EcuModel::Mikas
                                                                    : EcuModel::January)
                                      .cliName));
  settings.setValue(QLatin1String(kVerifySetting), verifyBox->isChecked());
  settings.setValue(QLatin1String(kBackupSetting), backupAction->isChecked());
  settings.setValue(QLatin1String(kRateSetting),
                    QLatin1String(keepLoaderRateAction->isChecked() ? kRateLoader : kRateAuto));
}

// Blocks the calling thread for at most timeoutMs and returns false if the job is still running
// then. On the window's thread no box can open meanwhile, so a worker waiting for an answer must
// be released first, as StopJobForExit does.
bool TForm1::WaitForJobEnd(int timeoutMs) {
  if (!JobRunning()) return true;
  {
    std::unique_lock<std::mutex> lock(endMutex_);
    if (!ended_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                         [this] { return workerEnded_; })) {
      return false;
    }
  }
  // The worker sets workerEnded_ as its last act, so this join is short. The WorkerDone call it
  // queued is still to come and copes with a thread already joined.
  worker_.join();
  return true;
}

QString TForm1::StatusPanelText(int panel) const {
  // Panel 0 is the stage text and 1 the percentage; any other number gives an empty string instead
  // of reading past the array.
  return panel >= 0 && panel < 2 ? statusPanels_[panel]->text() : QString();
}

JobReporter& TForm1::Reporter() { return *reporter_; }

void TForm1::WriteECUClick() { StartJob(JobKind::WriteFlash); }

void TForm1::ReadECUClick() { StartJob(JobKind::ReadFlash); }

// Goes through closeEvent like the title bar's button, so the choices are saved here too.
void TForm1::ExitButtonClick() { close(); }

void TForm1::ReadEepromClick() { StartJob(JobKind::ReadEeprom); }

void TForm1::WriteEepromClick() { StartJob(JobKind::WriteEeprom); }

void TForm1::VerifyFlashClick() { StartJob(JobKind::VerifyFlash); }

void TForm1::IdentifyClick() { StartJob(JobKind::Identify); }

void TForm1::OpenBackupFolderClick() {
  const QString folder = QString::fromStdString(DefaultBackupFolder().string());
  // mkpath() also succeeds when the folder already exists, so the file manager opens even before
  // the first backup. Without a folder name, or when it cannot be created, nothing happens.
  if (folder.isEmpty() || !QDir().mkpath(folder)) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void TForm1::ShowJournalClick() {
  const std::string path = DefaultJournalPath();
  const JournalContents journal = ReadJournal(path);
  auto* dialog = new QDialog(this);
  dialog->setObjectName(QStringLiteral("JournalDialog"));
  // The dialog outlives this function, as open() returns at once; it deletes itself when closed,
  // or goes with the window that is its parent.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowTitle(
      QString::fromStdString(Texts().Format(Msg::WindowJournalTitle, kJournalDialogJobs)));
  auto* layout = new QVBoxLayout(dialog);
  auto note = [dialog, layout](const std::string& text) {
    auto* label = new QLabel(QString::fromStdString(text), dialog);
    label->setObjectName(QStringLiteral("JournalNote"));
    label->setWordWrap(true);
    layout->addWidget(label);
  };
  // One of three bodies: why the journal could not be read, a note that it is empty, or the table
  // of the last jobs. The note on skipped entries further down is added to whichever was chosen.
  if (!journal.error.empty()) {
    note(Texts().Format(Msg::WindowJournalNotRead, path, journal.error));
  } else if (journal.entries.empty()) {
    note(Texts().Format(Msg::HistoryEmpty, path));
  } else {
    const JournalTable table =
        JournalTableOf(Texts(), LastEntries(journal.entries, kJournalDialogJobs));
    auto* view = new QTableWidget(static_cast<int>(table.rows.size()),
                                  static_cast<int>(table.heading.size()), dialog);
    view->setObjectName(QStringLiteral("JournalTable"));
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->verticalHeader()->setVisible(false);
    QStringList heading;
    for (const std::string& h : table.heading) heading << QString::fromStdString(h);
    view->setHorizontalHeaderLabels(heading);
    for (size_t r = 0; r < table.rows.size(); ++r) {
      for (size_t c = 0; c < table.rows[r].size(); ++c) {
        // The table takes ownership of the items. Row and column counts were fixed above, and
        // setItem() has no place for a cell outside them.
        view->setItem(static_cast<int>(r), static_cast<int>(c),
                      new QTableWidgetItem(QString::fromStdString(table.rows[r][c])));
      }
    }
    view->resizeColumnsToContents();
    view->scrollToBottom();  // the newest job
    // Wide enough for all columns, the scroll bar and the frame, but 1000 pixels at most; wider
    // tables scroll sideways.
    view->setMinimumWidth(std::min(
        1000, view->horizontalHeader()->length() + view->verticalScrollBar()->sizeHint().width() +
                  2 * view->frameWidth()));
    // Ten rows in sight; the rest scroll.
    const int rowsHeight =
        std::min(view->rowCount(), 10) * view->verticalHeader()->defaultSectionSize();
    // With 3 jobs the height is 3 rows, with 40 it is 10, plus heading, horizontal scroll bar and
    // frame.
    view->setMinimumHeight(view->horizontalHeader()->sizeHint().height() + rowsHeight +
                           view->horizontalScrollBar()->sizeHint().height() + 2 * view->frameWidth());
    layout->addWidget(view);
  }
  if (journal.skipped > 0) note(Texts().Format(Msg::HistorySkipped, journal.skipped, path));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->open();
}

void TForm1::StopJobClick() {
  if (!JobRunning()) return;
  // Only leaves a request: the job ends on its own thread, and the controls come back with
  // WorkerDone.
  abort_.Post();
  // One request is enough; the job ends at its next look at the line.
  stopButton->setEnabled(false);
}

namespace {

// The dialog that asks for a job's file; none for a job without one.
std::optional<FileDialogKind> DialogOf(JobKind kind) {
  switch (kind) {
    case JobKind::WriteFlash: return FileDialogKind::Open;
    case JobKind::ReadFlash: return FileDialogKind::Save;
    case JobKind::VerifyFlash: return FileDialogKind::OpenToVerify;
    case JobKind::ReadEeprom: return FileDialogKind::SaveEeprom;
    case JobKind::WriteEeprom: return FileDialogKind::OpenEeprom;
    case JobKind::FlashTest:
    case JobKind::WriteChecksum:
    case JobKind::Identify: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Runs on the window's thread. Up to the check of the name's length every return leaves the window
// as it was; after that all state the worker reads is set before the thread is created.
void TForm1::StartJob(JobKind kind) {
  // One job at a time: the job buttons stay off until the worker has ended.
  if (JobRunning()) return;

  QString chosen;
  if (const std::optional<FileDialogKind> dialog = DialogOf(kind)) {
    const std::optional<QString> answer = fileChooser_(*dialog);
    if (!answer) return;
    chosen = *answer;
  }

  // Counts whole characters, not QString's 16-bit units: one outside the basic plane takes two
  // units but counts once here. A name of exactly kFileNameCapacity characters is still accepted.
  const qsizetype length = chosen.toStdU32String().size();
  if (length > static_cast<qsizetype>(kFileNameCapacity)) {
    Present({Caption(),
             QString::fromStdString(Texts().Format(Msg::FileNameTooLong, length, kFileNameCapacity)),
             QMessageBox::Warning});
    return;
  }

  JobRequest request;
  request.file = QFile::encodeName(chosen).toStdString();
  QRadioButton* const ports[] = {comPort1, comPort2, comPort3, comPort4};
  for (int i = 0; i < 4; ++i) {
    if (ports[i]->isChecked()) request.comPort = i + 1;
  }
  // The device of the port row, when one is given, stands in for the chosen COM button's port.
  request.device = QFile::encodeName(deviceBox->Device()).toStdString();
  request.baud = baud19200->isChecked() ? 19200 : 38400;
  request.model = mikasModel->isChecked() ? EcuModel::Mikas : EcuModel::January;
  request.kind = kind;
  // Only a flash write takes over the tick; for any other job verify is false whatever the box
  // shows.
  request.verify = request.kind == JobKind::WriteFlash && verifyBox->isChecked();
  // Only the two jobs that overwrite something in the ECU get a backup folder. Otherwise the field
  // stays empty.
  if ((request.kind == JobKind::WriteFlash || request.kind == JobKind::WriteEeprom) &&
      backupAction->isChecked()) {
    request.backupFolder = DefaultBackupFolder().string();
  }
  // Zero asks for the loader's rate throughout.
  request.lineRate = keepLoaderRateAction->isChecked() ? 0 : kLineRateAuto;
  // The choices are offered again at the next start of the program, and the dialogs open in
  // the folder of this file.
  SaveChoices();
  if (!chosen.isEmpty()) {
    // A job without a file leaves the remembered folder alone.
    QSettings().setValue(QLatin1String(kFolderSetting), QFileInfo(chosen).absolutePath());
  }

  // The bar's guess at the bytes a write or a comparison moves, until the job names them.
  const qint64 size = chosen.isEmpty() ? 0 : QFileInfo(chosen).size();
  // The size is signed in Qt and unsigned for the meter. The lower limit of 0 matters because -1
  // would turn into 18446744073709551615 in the cast.
  meter_.Begin(request, GuessImageBytes(request, static_cast<uint64_t>(std::max<qint64>(size, 0))));
  clock_.start();
  progressTimer_->start();
  ShowPercent(0);
  // StageBegins fills this again, and the success text reports byte counts from it; leftovers
  // would mix in the previous job's numbers.
  stageBytes_.clear();
  runningFile_ = chosen;

  SetJobButtons(false);
  SetChoicesEnabled(false);
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    // Lifts an earlier release, so the new job may show its boxes again.
    closing_ = false;
    pendingResult_.reset();
    jobWarnings_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    workerEnded_ = false;
  }
  runningKind_ = kind;
  // The worker reads this without a lock when it writes the journal. That holds because it is set
  // before the thread starts and not changed until the next job.
  runningRequest_ = request;
  // A stop meant for the previous job must not reach this one. Clearing has to come before the
  // thread starts and the stop button works, or it could wipe out a fresh request.
  abort_.Clear();
  stopButton->setEnabled(true);
  // The request is captured by value, since the local one is gone as soon as this function
  // returns.
  worker_ = std::thread([this, request] { RunWorker(request); });
}

void TForm1::RunWorker(const JobRequest& request) {
  int status = StatusOk;
  // A fault of this program on the job's thread: the box says so.
  std::optional<std::string> failure;
  try {
    // Nothing may escape from here: an exception leaving a thread's function ends the whole
    // program. Both handlers turn it into text for a box, empty when the thrown object is not a
    // std::exception.
    status = jobRunner_(request, *reporter_, abort_).status;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = std::string();
  }
  if (failure) {
    QMetaObject::invokeMethod(
        this,
        [this, shown = QString::fromStdString(JobFaultText(Texts(), request.kind, *failure))] {
          Present({Caption(), shown, QMessageBox::Critical});
        },
        Qt::QueuedConnection);
  }
  // Queued after the fault box. That box runs an event loop while open, so WorkerDone can run
  // before the operator closes it.
  QMetaObject::invokeMethod(this, [this, status] { WorkerDone(status); }, Qt::QueuedConnection);
  std::lock_guard<std::mutex> lock(endMutex_);
  // Comes last, after everything is queued, so that whoever waits in WaitForJobEnd can join the
  // thread without a noticeable delay.
  workerEnded_ = true;
  ended_.notify_all();
}

// Called on the worker thread. An empty string means the entry was written; otherwise it names the
// path and the reason.
QString TForm1::RecordInJournal(const JobResult& result) {
  const auto failure = JournalJob(runningRequest_, result, ECUPROG_VERSION);
  if (!failure) return {};
  return QString::fromStdString(
      Texts().Format(Msg::JournalNotWritten, failure->path, failure->reason));
}

void TForm1::ShowResultAndWait(const JobResult& result) {
  // Every job that ran is journaled, also one whose box the window no longer shows; a journal
  // that cannot be written is told beside the result (the Win32 window's words), the job stands.
  const QString journalWarning = RecordInJournal(result);
  auto wait = std::make_shared<ResultWait>();
  {
    // Testing closing_, registering the wait and queuing the box happen under one lock, so
    // ReleaseWaitingWorker cannot slip in between and miss this wait.
    std::lock_guard<std::mutex> lock(resultMutex_);
    if (closing_) return;
    pendingResult_ = wait;
    // The call holds its own copies and a share of the wait, because after a release the worker
    // may have left this function before the box call runs.
    QMetaObject::invokeMethod(
        this, [this, result, journalWarning, wait] {
          ShowResultBox(result, journalWarning);
          wait->Finish();
        },
        Qt::QueuedConnection);
  }
  // Waits without resultMutex_. ShowResultBox and ReleaseWaitingWorker both take that lock, so
  // holding it here would stop the very calls that end the wait.
  wait->Wait();
}

// Runs ask on the window's thread and brings its answer back to the worker. The answer lies in
// shared memory, so a box answered after the worker was released still writes to a valid place.
template <typename Answer>
Answer TForm1::AskOnWindowAndWait(const std::function<Answer()>& ask, Answer fallback) {
  auto wait = std::make_shared<ResultWait>();
  auto answer = std::make_shared<Answer>(fallback);
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    if (closing_) return fallback;  // the window is going away: nothing is sent
    pendingResult_ = wait;
    QMetaObject::invokeMethod(
        this, [ask, wait, answer] {
          *answer = ask();
          wait->Finish();
        },
        Qt::QueuedConnection);
  }
  wait->Wait();
  // The wait may have ended by a release and not by an answer. Then the fallback is returned and
  // the shared answer is not read, as the box may still be writing it.
  std::lock_guard<std::mutex> lock(resultMutex_);
  return closing_ ? fallback : *answer;
}

bool TForm1::AskAndWait(const std::vector<std::string>& warnings) {
  return AskAndWait(WarningsQuestionText(warnings));
}

bool TForm1::AskAndWait(const QString& question) {
  const MessageBoxRequest request{Caption(), question, QMessageBox::Warning};
  // The fallback false makes a window that closes during the question count as a No.
  return AskOnWindowAndWait<bool>([this, request] { return questionPresenter_(request); }, false);
}

PartialImage TForm1::AskPartialAndWait(const ImageCoverage& coverage) {
  const MessageBoxRequest request{
      Caption(),
      QString::fromStdString(Texts().Format(Msg::PartialQuestion, coverage.file, coverage.bytes,
                                            coverage.RangesText())),
      QMessageBox::Question};
  return AskOnWindowAndWait<PartialImage>(
      [this, request] { return partialPresenter_(request); }, PartialImage::Refuse);
}

// Runs on the worker; the lock is needed because ShowResultBox reads the list on the window's
// thread.
void TForm1::KeepWarning(const std::string& text) {
  std::lock_guard<std::mutex> lock(resultMutex_);
  jobWarnings_.push_back(text);
}

void TForm1::ShowResultBox(const JobResult& result, const QString& journalWarning) {
  // The job has ended: nothing is left to stop, and the bar stays where the job left it.
  stopButton->setEnabled(false);
  progressTimer_->stop();
  // The file check's warnings of a job that did not ask about them (a write asks before it
  // erases) come with its result.
  QString warnings;
  {
    std::lock_guard<std::mutex> lock(resultMutex_);
    if (runningKind_ != JobKind::WriteFlash && !jobWarnings_.empty()) {
      warnings = QStringLiteral("\n\n") + FromUtf8(Texts().Text(Msg::FileWarningsHeading));
      for (const std::string& w : jobWarnings_) {
        warnings += QStringLiteral("\n• ") + QString::fromStdString(w);
      }
    }
  }
  const ResultText shown = Texts().Result(result, runningKind_);
  QString title = QString::fromStdString(shown.title);
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (shown.kind) {
    // Success keeps the catalogue's title and shows no icon.
    case ResultText::Kind::Success: break;
    case ResultText::Kind::Information:
      // An information box carries the program's caption instead of the title from the catalogue.
      title = Caption();
      icon = QMessageBox::Information;
      break;
    case ResultText::Kind::Warning: icon = QMessageBox::Warning; break;
    // A stop the operator asked for is a warning of what it left, not a failure.
    case ResultText::Kind::Failure:
      icon = ClassifyFailure(result) == FailureKind::Stopped ? QMessageBox::Warning
                                                              : QMessageBox::Critical;
      break;
  }
  QString text = QString::fromStdString(shown.Joined("\n\n"));
  if (shown.kind == ResultText::Kind::Success) {
    // What was done, on which file, how many bytes.
    text = QString::fromStdString(
        SuccessText(Texts(), runningKind_, runningFile_.toStdString(), stageBytes_, result));
  }
  if (!journalWarning.isEmpty()) warnings += QStringLiteral("\n\n") + journalWarning;
  // Shown after the lock above is given back: the box handles events while open, and a
  // StopJobForExit among them needs resultMutex_.
  Present({title, text + warnings, icon});
}

void TForm1::WorkerDone(int status) {
  // The worker queued this call just before its end, so the join is short. WaitForJobEnd may have
  // joined already, hence the check.
  if (worker_.joinable()) worker_.join();
  stopButton->setEnabled(false);
  progressTimer_->stop();
  meter_.Reset();
  // The job enables its buttons after its result box; this covers a job that ended early.
  SetJobButtons(true);
  SetChoicesEnabled(true);
  // Sent once the thread is joined and the controls are on again, so a listener finds the window
  // idle.
  emit jobFinished(status);
  // The operator closed the window during the job and has seen what the job left.
  if (closeAfterJob_) {
    // Cleared before close(), so that a later job does not inherit the wish to close.
    closeAfterJob_ = false;
    close();
  }
}

void TForm1::SetStatusText(const QString& text) {
  statusPanels_[0]->setText(text);
  emit statusTextShown(text);
}

void TForm1::StageBegins(JobStage stage, uint32_t bytes) {
  SetStatusText(QString::fromStdString(Texts().StageName(stage)));
  if (stage == JobStage::None) {
    // Between jobs the bar shows what it is given.
    meter_.Reset();
    return;
  }
  // Kept per stage for the success text; a stage that begins again replaces its earlier count.
  stageBytes_[stage] = bytes;
  meter_.StageBegins(stage, bytes, static_cast<uint64_t>(clock_.elapsed()));
  if (meter_.Active()) ShowPercent(meter_.Percent());
}

void TForm1::StageProgress(int percent) {
  // The percentage counts within the current stage; the meter turns it into the share of the whole
  // job that the bar shows.
  meter_.StageProgress(percent);
  ShowPercent(meter_.Percent());
}

void TForm1::ShowPercent(int percent) {
  // Bar and panel must agree, so the limit is applied before both: 137 shows as 100% and -5 as 0%.
  percent = std::clamp(percent, 0, 100);
  progressBar->setValue(percent);
  statusPanels_[1]->setText(QString::number(percent) + QLatin1Char('%'));
}

void TForm1::SetChoicesEnabled(bool enabled) {
  // The list names its type because the pointers have different classes and no common one is
  // deduced. The exit button is off during a job; the title bar's close button still works and
  // leads to the question in closeEvent.
  for (QWidget* w : std::initializer_list<QWidget*>{comPortGroup, modelGroup, baudGroup,
                                                    deviceLabel, deviceBox, verifyBox,
                                                    exitButton}) {
    w->setEnabled(enabled);
  }
}

// Called by the job through its reporter and again by WorkerDone. Switching off moreJobsButton
// closes off its whole menu, the journal and the backup folder included; the stop button is
// handled apart, as it works the other way round.
void TForm1::SetJobButtons(bool enabled) {
  writeButton->setEnabled(enabled);
  readButton->setEnabled(enabled);
  moreJobsButton->setEnabled(enabled);
}

void TForm1::Present(const MessageBoxRequest& request) { messagePresenter_(request); }

}  // namespace ecu
