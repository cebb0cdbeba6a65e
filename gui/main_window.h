// The main window: the operator picks the port, the line speed and the ECU model and starts
// Write ECU or Read ECU. Each click asks for a file, builds the job's request from the controls
// and runs the job on a worker thread of its own; the worker reports back through the window's
// reporter and the result box.
#pragma once

#include <QComboBox>
#include <QElapsedTimer>
#include <QIcon>
#include <QMessageBox>
#include <QString>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "job/job.h"
#include "job/progress_meter.h"
#include "link/abort.h"

class QAction;
class QCloseEvent;
class QFileDialog;
class QMenu;
class QCheckBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTimer;

namespace ecu {

// Window geometry in pixels. The port row and, under it, the row of the stop button and the
// other jobs sit under the controls of the classic layout; the window is taller by those rows,
// everything else keeps its place.
constexpr int kClientWidth = 299;
constexpr int kClassicClientHeight = 222;
constexpr int kPortRowHeight = 28;
constexpr int kJobRowHeight = 30;
constexpr int kClientHeight = kClassicClientHeight + kPortRowHeight + kJobRowHeight;
constexpr int kStatusBarHeight = 19;
constexpr int kProgressHeight = 10;
constexpr int kStatusPanelWidth = 200;
// The jobs the dialog of the last jobs shows at most: the journal's newest.
constexpr size_t kJournalDialogJobs = 20;

// The file dialogs: Write ECU's open dialog, Read ECU's save dialog, and those of the other
// jobs.
enum class FileDialogKind { Open, Save, OpenToVerify, OpenEeprom, SaveEeprom };

// The result box's text for a failed job of `kind` (from the text catalogue): the communication
// text and the OS's reason for a line fault, the file and line and reason for a refused file,
// the port's failure, and what the flash holds after a job that writes it.
QString ResultBoxText(const JobResult& result, JobKind kind);

// What an Identify job found: the flash chip, its size and programming, the EEPROM, the boot
// program.
QString IdentityText(const EcuIdentity& identity);

// What a comparison of the flash with a file found: equal, or how many bytes differ and the
// first differing address with the file's and the ECU's byte.
QString VerificationText(const VerifyReport& report);

// The question before a write over the file check's warnings.
QString WarningsQuestionText(const std::vector<std::string>& warnings);

// A message box as the window asks for it. The presenter shows it modally and returns when the
// operator has closed it.
struct MessageBoxRequest {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers a file dialog: the chosen path, or nothing when the operator cancelled.
using FileChooser = std::function<std::optional<QString>(FileDialogKind)>;
using MessagePresenter = std::function<void(const MessageBoxRequest&)>;
// Asks the operator a question (the file check's warnings before anything is sent); true to
// go on.
using QuestionPresenter = std::function<bool(const MessageBoxRequest&)>;
// Asks what Write ECU does with a file that covers part of the flash (Yes: merge, the default;
// No: leave the rest erased; Cancel: send nothing).
using PartialImagePresenter = std::function<PartialImage(const MessageBoxRequest&)>;
// Runs one job on the worker thread (the default is JobThread on a link of its own) and returns
// its result; the reporter is the window's, and the stop button posts to the abort token.
using JobRunner = std::function<JobResult(const JobRequest&, JobReporter&, AbortToken&)>;

// A file dialog of the window, set up and not yet shown; it opens in the folder of the file last
// chosen in any of them.
std::unique_ptr<QFileDialog> MakeFileDialog(FileDialogKind kind, QWidget* parent);

// The program's icon, drawn in 16 colours at 64x64 and 32x32.
QIcon ProgramIcon();

// A serial device of this machine: the path to open and what is known about the adapter.
struct SerialDeviceEntry {
  QString path;
  QString description;
};
// Serial ports reported by the system and, on Linux, the stable names in /dev/serial/by-id
// (first): the list the command line's "ports" prints.
std::vector<SerialDeviceEntry> FindSerialDevices();

struct PortDetails;
// "USB 0403:6001, FTDI FT232R USB UART, серийный номер A50285BI": what is known of a port.
QString PortDescription(const PortDetails& port);

// Editable list of serial devices; looks for devices again each time the list opens. Empty
// text means: no device chosen here.
class PortDeviceBox : public QComboBox {
  Q_OBJECT

 public:
  explicit PortDeviceBox(QWidget* parent = nullptr);

  void Rescan();
  // The device path the operator chose or typed (the description of a listed device is not
  // part of it); empty when none.
  QString Device() const;

  void showPopup() override;
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  // Stops a running job and waits for it to end (the result box is not shown any more). A
  // program that must end at once while a job runs leaves without destroying the window (see
  // main). The window's choices are kept for the next start.
  ~TForm1() override;

  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // Seams: the file dialogs, the message boxes and the job itself.
  void SetFileChooser(FileChooser chooser) { fileChooser_ = std::move(chooser); }
  void SetMessagePresenter(MessagePresenter presenter) { messagePresenter_ = std::move(presenter); }
  void SetQuestionPresenter(QuestionPresenter presenter) {
    questionPresenter_ = std::move(presenter);
  }
  void SetPartialImagePresenter(PartialImagePresenter presenter) {
    partialPresenter_ = std::move(presenter);
  }
  void SetJobRunner(JobRunner runner) { jobRunner_ = std::move(runner); }

  // True from a click that started a job until its worker has ended.
  bool JobRunning() const { return worker_.joinable(); }
  // Waits up to `timeoutMs` for a running job's worker to end and joins it; true when no
  // worker runs any more.
  bool WaitForJobEnd(int timeoutMs);
  // For a program that ends while a job runs: posts the job's stop request and lets its worker
  // go without the boxes it would wait for.
  void StopJobForExit();

  QString StatusPanelText(int panel) const;
  // What a job's worker reports to.
  JobReporter& Reporter();

  // Controls, named by their role.
  QGroupBox* comPortGroup = nullptr;
  QRadioButton* comPort1 = nullptr;
  QRadioButton* comPort2 = nullptr;
  QRadioButton* comPort3 = nullptr;
  QRadioButton* comPort4 = nullptr;
  QGroupBox* modelGroup = nullptr;
  QRadioButton* januaryModel = nullptr;
  QRadioButton* mikasModel = nullptr;
  QPushButton* writeButton = nullptr;
  QPushButton* readButton = nullptr;
  QGroupBox* baudGroup = nullptr;
  QRadioButton* baud38400 = nullptr;
  QRadioButton* baud19200 = nullptr;
  QPushButton* exitButton = nullptr;
  QLabel* deviceLabel = nullptr;
  PortDeviceBox* deviceBox = nullptr;
  // Read back what a Write ECU programmed and compare it with the file; on by default.
  QCheckBox* verifyBox = nullptr;
  // The job row: stops the running job; the other jobs' menu.
  QPushButton* stopButton = nullptr;
  QPushButton* moreJobsButton = nullptr;
  QMenu* moreJobsMenu = nullptr;
  QAction* readEepromAction = nullptr;
  QAction* writeEepromAction = nullptr;
  QAction* verifyAction = nullptr;
  QAction* identifyAction = nullptr;
  // Write ECU saves the flash before it erases (checkable, on by default); the folder it saves in.
  QAction* backupAction = nullptr;
  QAction* backupFolderAction = nullptr;
  // Shows the journal's last jobs in a table, the columns of "ecuprog history".
  QAction* journalAction = nullptr;
  // Checked: the line stays at the loader's rate; unchecked (the default): the fastest rate
  // both ends carry once the boot program runs.
  QAction* keepLoaderRateAction = nullptr;
  QProgressBar* progressBar = nullptr;
  QStatusBar* statusBar = nullptr;

 public slots:
  void WriteECUClick();
  void ReadECUClick();
  void ExitButtonClick();
  void ReadEepromClick();
  void WriteEepromClick();
  void VerifyFlashClick();
  void IdentifyClick();
  void OpenBackupFolderClick();
  // Opens the dialog of the last jobs (a child of the window named "JournalDialog", deleted
  // when closed) without waiting for it to close.
  void ShowJournalClick();
  // Asks the running job to stop; it ends with status 42 and its box says what the flash holds.
  void StopJobClick();

 signals:
  // Panel 0 of the status bar has been given a text.
  void statusTextShown(const QString& text);
  // The worker of a job has ended; `status` is what the job returned.
  void jobFinished(int status);

 protected:
  // Closing the window during a job asks first (default: keep the job running). Stopping it
  // posts the job's stop request; the window closes once the job has ended and its box, which
  // says what the flash holds, has been closed.
  void closeEvent(QCloseEvent* event) override;

 private:
  class WindowReporter;
  struct ResultWait;

  void StartJob(JobKind kind);
  void ReleaseWaitingWorker();
  void RunWorker(const JobRequest& request);         // worker thread
  void ShowResultAndWait(const JobResult& result);  // worker thread
  // Appends the running job's line to the journal; the result box's warning when it cannot be
  // written, else empty.
  QString RecordInJournal(const JobResult& result);  // worker thread
  void ShowResultBox(const JobResult& result, const QString& journalWarning);
  void KeepWarning(const std::string& text);  // worker thread
  // Runs `ask` on the window's thread and waits for its answer; `fallback` when the window
  // is going away.
  template <typename Answer>
  Answer AskOnWindowAndWait(const std::function<Answer()>& ask, Answer fallback);  // worker thread
  bool AskAndWait(const std::vector<std::string>& warnings);  // worker thread
  PartialImage AskPartialAndWait(const ImageCoverage& coverage);  // worker thread
  bool AskAndWait(const QString& question);                   // worker thread
  void WorkerDone(int status);

  void SetStatusText(const QString& text);
  void StageBegins(JobStage stage, uint32_t bytes);
  void StageProgress(int percent);
  void ShowPercent(int percent);
  void SetJobButtons(bool enabled);
  // The controls whose choice a running job has already taken, and "Выход": off while it runs.
  void SetChoicesEnabled(bool enabled);
  void LoadChoices();
  void SaveChoices() const;
  void Present(const MessageBoxRequest& request);

  QLabel* statusPanels_[2] = {nullptr, nullptr};
  FileChooser fileChooser_;
  MessagePresenter messagePresenter_;
  QuestionPresenter questionPresenter_;
  PartialImagePresenter partialPresenter_;
  JobRunner jobRunner_;
  std::unique_ptr<WindowReporter> reporter_;

  std::thread worker_;
  JobKind runningKind_ = JobKind::ReadFlash;
  JobRequest runningRequest_;  // set before the worker starts, read by it
  QString runningFile_;
  std::map<JobStage, uint32_t> stageBytes_;  // what each stage of the running job moves
  JobProgressMeter meter_;
  QElapsedTimer clock_;
  QTimer* progressTimer_ = nullptr;
  // The operator chose to stop the job and close the window: it closes when the job has ended.
  bool closeAfterJob_ = false;
  AbortToken abort_;
  // Set by the worker as its last act, so that the program's end can wait for it.
  std::mutex endMutex_;
  std::condition_variable ended_;
  bool workerEnded_ = false;
  std::mutex resultMutex_;
  std::shared_ptr<ResultWait> pendingResult_;
  std::vector<std::string> jobWarnings_;  // the file check's warnings of the running job
  bool closing_ = false;
};

// The main window of the process, while one exists.
extern TForm1* Form1;

}  // namespace ecu
