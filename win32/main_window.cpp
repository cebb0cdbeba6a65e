#include "win32/main_window.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

#include "job/backup.h"
#include "job/ecu_models.h"
#include "job/job.h"
#include "job/journal.h"
#include "job/progress_meter.h"
#include "link/file_path.h"
#include "link/link.h"
#include "link/port_list.h"
#include "link/status.h"
#include "text/job_fault_text.h"
#include "text/success_text.h"
#include "win32/journal_dialog.h"
#include "win32/resource.h"
#include "win32/window_texts.h"

namespace ecu::win32 {
namespace {

// Messages from the worker. WPARAM/LPARAM as noted; a pointer is owned by the receiver.
constexpr UINT kStageMessage = WM_APP + 1;     // stage, its bytes
constexpr UINT kProgressMessage = WM_APP + 2;  // percent
constexpr UINT kResultMessage = WM_APP + 3;    // JobResult*
constexpr UINT kAskMessage = WM_APP + 4;       // std::vector<std::string>*
constexpr UINT kDoneMessage = WM_APP + 5;      // the worker has ended
constexpr UINT kDeviceChosenMessage = WM_APP + 6;  // index of the chosen list entry
constexpr UINT kFaultMessage = WM_APP + 7;     // std::string*: the job's thread failed
constexpr UINT kRewriteMessage = WM_APP + 8;   // std::string*: the question, Yes/No
constexpr UINT kPartialMessage = WM_APP + 9;   // std::string*: the question, Yes/No/Cancel
// The answers a worker waits for: 0 is "no" (and what a closing window answers).
constexpr int kAnswerNo = 0;
constexpr int kAnswerYes = 1;
constexpr int kAnswerMerge = 1;       // a partial file: put it over what the ECU holds
constexpr int kAnswerFillErased = 2;  // a partial file: the rest stays erased
// Moves the bar through the stages that report no progress of their own (the erase).
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressTimerMs = 100;

enum ControlId : int {
  IdSerialPort = 100, IdCom1, IdCom2, IdCom3, IdCom4,
  IdModelGroup, IdJanuary, IdMikas,
  IdWrite, IdRead,
  IdBaudGroup, IdBaud38400, IdBaud19200,
  IdExit, IdDeviceLabel, IdDevice, IdVerify, IdStop, IdMoreJobs, IdProgress, IdStatusBar,
  IdReadEeprom = 200, IdWriteEeprom, IdVerifyFlash, IdIdentify, IdKeepLoaderRate,
  IdBackup, IdOpenBackupFolder, IdJournal,
};

// Client area and places in pixels at 96 dots per inch.
constexpr int kClientWidth = 299;
constexpr int kClientHeight = 222 + 28 + 30;
constexpr int kStatusBarHeight = 19;
constexpr int kProgressHeight = 10;
constexpr int kStatusPanelWidth = 200;
constexpr int kJobRowTop = kClientHeight - kStatusBarHeight - kProgressHeight - 29;

struct Place {
  int id;
  int left, top, width, height;
};
// Group boxes' buttons are given in the window's coordinates: the group's place plus the
// button's place within it.
constexpr Place kPlaces[] = {
    {IdSerialPort, 16, 16, 89, 89},
    {IdCom1, 16 + 8, 16 + 16, 65, 17},
    {IdCom2, 16 + 8, 16 + 32, 65, 17},
    {IdCom3, 16 + 8, 16 + 48, 65, 17},
    {IdCom4, 16 + 8, 16 + 64, 65, 17},
    {IdModelGroup, 112, 16, 161, 41},
    {IdJanuary, 112 + 8, 16 + 16, 65, 17},
    {IdMikas, 112 + 88, 16 + 16, 65, 17},
    {IdWrite, 112, 72, 161, 25},
    {IdRead, 112, 104, 161, 25},
    {IdBaudGroup, 16, 112, 89, 57},
    {IdBaud38400, 16 + 8, 112 + 16, 73, 17},
    {IdBaud19200, 16 + 8, 112 + 32, 73, 17},
    {IdExit, 200, 144, 73, 25},
    {IdDeviceLabel, 16, 179, 89, 17},
    {IdDevice, 112, 176, 161, 21},
    {IdVerify, 112, 199, 161, 17},
    {IdStop, 16, kJobRowTop, 89, 25},
    {IdMoreJobs, 112, kJobRowTop, 161, 25},
    {IdProgress, 0, kClientHeight - kStatusBarHeight - kProgressHeight, kClientWidth, kProgressHeight},
    {IdStatusBar, 0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight},
};

// What the window keeps for the next start of the program, where and as the Qt window's
// settings keep it on Windows (organisation "ecuprog", application "ecuprog-gui"): a key
// "port/com" is the value "com" of the subkey "port"; numbers are DWORDs, the rest strings
// ("true"/"false" for the verification).
const wchar_t* const kSettingsRoot = L"Software\\ecuprog\\ecuprog-gui";
struct Setting {
  const wchar_t* group;
  const wchar_t* name;
};
constexpr Setting kDeviceSetting{L"port", L"device"};
constexpr Setting kComSetting{L"port", L"com"};
constexpr Setting kBaudSetting{L"port", L"baud"};
constexpr Setting kModelSetting{L"ecu", L"model"};
constexpr Setting kVerifySetting{L"job", L"verify"};
// "auto" (the fastest line rate both ends carry) or "loader" (the loader's rate throughout).
constexpr Setting kRateSetting{L"port", L"rate"};
constexpr Setting kFolderSetting{L"files", L"folder"};
// Whether a write keeps what the ECU holds in the backup folder first ("true"/"false").
constexpr Setting kBackupSetting{L"job", L"backup"};

// Controls a running job does not read, and the ones that would start another.
constexpr int kIdleOnly[] = {IdCom1, IdCom2, IdCom3, IdCom4, IdJanuary, IdMikas,
                             IdBaud38400, IdBaud19200, IdDevice, IdVerify,
                             IdWrite, IdRead, IdMoreJobs, IdExit};

enum class Dialog { Open, Save, OpenToVerify, OpenEeprom, SaveEeprom };

std::optional<Dialog> DialogOf(JobKind kind) {
  switch (kind) {
    case JobKind::WriteFlash: return Dialog::Open;
    case JobKind::ReadFlash: return Dialog::Save;
    case JobKind::VerifyFlash: return Dialog::OpenToVerify;
    case JobKind::ReadEeprom: return Dialog::SaveEeprom;
    case JobKind::WriteEeprom: return Dialog::OpenEeprom;
    case JobKind::FlashTest:
    case JobKind::WriteChecksum:
    case JobKind::Identify: return std::nullopt;
  }
  return std::nullopt;
}

// A filter list of the common dialogs: name, patterns, name, patterns, ..., each ended by a
// null character, the list by another.
std::wstring Filters(std::initializer_list<std::pair<Msg, const wchar_t*>> entries) {
  std::wstring list;
  for (const auto& [name, patterns] : entries) {
    list += WideText(name);
    list.push_back(L'\0');
    list += patterns;
    list.push_back(L'\0');
  }
  list.push_back(L'\0');
  return list;
}

// The patterns behind the filters' names.
const wchar_t* const kAllSupportedPatterns = L"*.bin;*.abs;*.hex;*.s19;*.srec;*.mot";
const wchar_t* const kHexPatterns = L"*.hex;*.s19;*.srec;*.mot";
const wchar_t* const kBinaryPatterns = L"*.abs;*.bin";
const wchar_t* const kEepromPatterns = L"*.bin";
const wchar_t* const kAnyFilePatterns = L"*.*";

// Asks for a job's file, starting in `folder` (none: the system's choice); nothing when the
// operator cancelled. A save asks before it replaces an existing file.
std::optional<std::wstring> AskForFile(HWND owner, Dialog dialog, const std::wstring& folder) {
  std::wstring title, filters, initial, extension;
  DWORD flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
  bool save = false;
  switch (dialog) {
    case Dialog::Open:
    case Dialog::OpenToVerify:
      title = WideText(dialog == Dialog::Open ? Msg::DialogOpenTitle : Msg::DialogVerifyTitle);
      // Every format the job reads first, so that no file is hidden at the start.
      filters = Filters({{Msg::FilterAllSupported, kAllSupportedPatterns},
                         {Msg::DialogHexFilter, kHexPatterns},
                         {Msg::DialogBinaryOpenFilter, kBinaryPatterns}});
      initial = L"*.abs";
      extension = L"abs";
      break;
    case Dialog::Save:
      title = WideText(Msg::DialogSaveTitle);
      filters = Filters({{Msg::DialogBinarySaveFilter, kBinaryPatterns}});
      initial = L"*.abs";
      extension = L"abs";
      save = true;
      break;
    case Dialog::OpenEeprom:
    case Dialog::SaveEeprom:
      save = dialog == Dialog::SaveEeprom;
      title = WideText(save ? Msg::DialogSaveEepromTitle : Msg::DialogOpenEepromTitle);
      filters = Filters({{Msg::DialogEepromFilter, kEepromPatterns},
                         {Msg::DialogAnyFileFilter, kAnyFilePatterns}});
      initial = L"*.bin";
      extension = L"bin";
      break;
  }
  if (save) flags |= OFN_OVERWRITEPROMPT;
  std::vector<wchar_t> name(32768, L'\0');
  std::copy(initial.begin(), initial.end(), name.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filters.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  ofn.lpstrTitle = title.c_str();
  ofn.lpstrDefExt = extension.c_str();
  ofn.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  ofn.Flags = flags;
  const BOOL chosen = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!chosen) return std::nullopt;
  return std::wstring(name.data());
}

// The folder of a chosen file.
std::wstring FolderOf(const std::wstring& file) {
  const size_t slash = file.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash);
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The name the core opens the file under: the process's code page, which is UTF-8 where the
// manifest's code page is honoured. Nothing when the name cannot be carried over unchanged.
std::optional<std::string> FileNameForCore(const std::wstring& name) {
  if (name.empty()) return std::string();
  const UINT codePage = GetACP();
  BOOL lossy = FALSE;
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const int size = WideCharToMultiByte(codePage, flags, name.c_str(), static_cast<int>(name.size()),
                                       nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
  if (size <= 0 || lossy) return std::nullopt;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, flags, name.c_str(), static_cast<int>(name.size()), bytes.data(),
                      size, nullptr, utf8 ? nullptr : &lossy);
  if (lossy) return std::nullopt;
  return bytes;
}

HWND Control(HWND window, int id) { return GetDlgItem(window, id); }

bool Checked(HWND window, int id) {
  return SendMessageW(Control(window, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Check(HWND window, int id, bool on) {
  SendMessageW(Control(window, id), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// The settings' values: nothing where a value is missing or of another type.
std::optional<DWORD> ReadNumber(const Setting& setting) {
  const std::wstring key = std::wstring(kSettingsRoot) + L"\\" + setting.group;
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), setting.name, RRF_RT_REG_DWORD, nullptr,
                   &value, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::wstring> ReadString(const Setting& setting) {
  const std::wstring key = std::wstring(kSettingsRoot) + L"\\" + setting.group;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), setting.name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), setting.name, RRF_RT_REG_SZ, nullptr,
                   value.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

void Write(const Setting& setting, DWORD type, const void* data, DWORD size) {
  const std::wstring name = std::wstring(kSettingsRoot) + L"\\" + setting.group;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return;
  }
  RegSetValueExW(key, setting.name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
}

void WriteNumber(const Setting& setting, DWORD value) {
  Write(setting, REG_DWORD, &value, sizeof value);
}

void WriteString(const Setting& setting, const std::wstring& value) {
  Write(setting, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The job's thread ended on a fault of this program: the window shows what the catalogue says
// of it (the window owns the text once the message arrives).
void PostFault(HWND window, JobKind kind, const std::string& what) {
  auto* text = new std::string(JobFaultText(Texts(), kind, what));
  if (!PostMessageW(window, kFaultMessage, 0, reinterpret_cast<LPARAM>(text))) delete text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The worker's side

// A worker's wait for the window: the result box to be closed, a question to be answered.
struct MainWindow::Waiter {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int answer = kAnswerNo;

  void Finish(int value) {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    answer = value;
    done.notify_all();
  }
  int Wait() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return finished; });
    return answer;
  }
};

class MainWindow::Reporter : public JobReporter {
 public:
  explicit Reporter(MainWindow* window) : window_(window) {}

  void Stage(JobStage stage, uint32_t bytes) override {
    shownPercent_ = -1;
    PostMessageW(window_->hwnd_, kStageMessage, static_cast<WPARAM>(stage),
                 static_cast<LPARAM>(bytes));
  }
  // Only a new percentage is posted. A transfer reports every frame, and posted messages are
  // taken before the mouse and the keyboard: on a busy computer a window that draws slower
  // than the frames come would see the operator's "Cancel" only after the job.
  void Progress(int percent) override {
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    PostMessageW(window_->hwnd_, kProgressMessage, static_cast<WPARAM>(percent), 0);
  }
  void Warning(const ImageWarning& warning) override {
    std::lock_guard<std::mutex> lock(window_->mutex_);
    window_->warnings_.push_back(Texts().WarningText(warning));
  }
  // The window enables its controls when the worker has ended.
  void JobButtons(bool) override {}
  bool ConfirmWarnings(const std::vector<ImageWarning>& warnings) override {
    auto worded = std::make_unique<std::vector<std::string>>();
    for (const ImageWarning& w : warnings) worded->push_back(Texts().WarningText(w));
    return Wait(kAskMessage, worded.release()) == kAnswerYes;
  }
  bool ConfirmRewrite() override {
    return Wait(kRewriteMessage, new std::string(Texts().Text(Msg::RewriteQuestion))) == kAnswerYes;
  }
  PartialImage ChoosePartialImage(const ImageCoverage& coverage, PartialImage) override {
    const int answer = Wait(kPartialMessage,
                            new std::string(Texts().Format(Msg::PartialQuestion, coverage.file,
                                                           coverage.bytes, coverage.RangesText())));
    return answer == kAnswerMerge       ? PartialImage::Merge
           : answer == kAnswerFillErased ? PartialImage::FillErased
                                         : PartialImage::Refuse;
  }
  void Result(const JobResult& result) override {
    window_->RecordInJournal(result);
    Wait(kResultMessage, new JobResult(result));
  }

 private:
  // Posts `message` with `payload` and waits for the window's answer; kAnswerNo at once when
  // the window is going away.
  template <typename T>
  int Wait(UINT message, T* payload) {
    auto waiter = std::make_shared<Waiter>();
    {
      std::lock_guard<std::mutex> lock(window_->mutex_);
      if (window_->closing_) {
        delete payload;
        return kAnswerNo;
      }
      window_->waiting_ = waiter;
    }
    if (!PostMessageW(window_->hwnd_, message, 0, reinterpret_cast<LPARAM>(payload))) {
      delete payload;
      return kAnswerNo;
    }
    const int answer = waiter->Wait();
    std::lock_guard<std::mutex> lock(window_->mutex_);
    window_->waiting_.reset();
    return window_->closing_ ? kAnswerNo : answer;
  }

  MainWindow* window_;
  int shownPercent_ = -1;  // the job's thread's last posted percentage in this stage
};

// ---------------------------------------------------------------------------------------------
// The window

MainWindow::MainWindow() : reporter_(std::make_unique<Reporter>(this)) {}

MainWindow::~MainWindow() {
  if (worker_.joinable()) {
    abort_.Post();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      if (waiting_) waiting_->Finish(kAnswerNo);
    }
    worker_.join();
  }
  if (font_) DeleteObject(font_);
}

bool MainWindow::CaptionsFit(HDC dc, HFONT font) const {
  HGDIOBJ old = SelectObject(dc, font);
  bool fit = true;
  // The radio buttons' captions beside their marks, the widest ones of the layout.
  for (const Place& place : kPlaces) {
    HWND control = Control(hwnd_, place.id);
    if ((GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK) != BS_AUTORADIOBUTTON) continue;
    wchar_t caption[64] = {};
    const int length = GetWindowTextW(control, caption, 64);
    SIZE size{};
    GetTextExtentPoint32W(dc, caption, length, &size);
    if (size.cx > Scale(place.width) - GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi_) - Scale(4)) {
      fit = false;
    }
  }
  SelectObject(dc, old);
  return fit;
}

int MainWindow::Scale(int pixels) const { return MulDiv(pixels, static_cast<int>(dpi_), 96); }

bool MainWindow::Create(HINSTANCE instance, int show) {
  instance_ = instance;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                                     ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);

  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &MainWindow::Proc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = L"ecuprogMainWindow";
  wc.hIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                           GetSystemMetrics(SM_CXICON),
                                           GetSystemMetrics(SM_CYICON), 0));
  wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconId), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), 0));
  if (!RegisterClassExW(&wc)) return false;

  // A fixed frame with a system menu and a minimise button; no maximise button.
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  hwnd_ = CreateWindowExW(0, wc.lpszClassName, WideText(Msg::WindowCaption).c_str(), style,
                          CW_USEDEFAULT, CW_USEDEFAULT, kClientWidth, kClientHeight, nullptr,
                          nullptr, instance, this);
  if (!hwnd_) return false;
  dpi_ = GetDpiForWindow(hwnd_);
  CreateControls();
  Layout();
  LoadChoices();
  ShowPercent(0);
  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  return true;
}

LRESULT CALLBACK MainWindow::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  MainWindow* self = nullptr;
  if (message == WM_NCCREATE) {
    self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

void MainWindow::CreateControls() {
  struct Spec {
    int id;
    const wchar_t* windowClass;
    std::string caption;
    DWORD style;
  };
  const DWORD child = WS_CHILD | WS_VISIBLE;
  const Catalogue& t = Texts();
  auto com = [&t](int number) { return t.Format(Msg::WindowComButton, number); };
  // In tab order; WS_GROUP starts each group of radio buttons and each control after one.
  const Spec specs[] = {
      {IdSerialPort, WC_BUTTONW, t.Text(Msg::WindowComPortGroup), BS_GROUPBOX},
      {IdCom1, WC_BUTTONW, com(1), BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
      {IdCom2, WC_BUTTONW, com(2), BS_AUTORADIOBUTTON},
      {IdCom3, WC_BUTTONW, com(3), BS_AUTORADIOBUTTON},
      {IdCom4, WC_BUTTONW, com(4), BS_AUTORADIOBUTTON},
      {IdModelGroup, WC_BUTTONW, t.Text(Msg::WindowModelGroup), BS_GROUPBOX | WS_GROUP},
      {IdJanuary, WC_BUTTONW, ModelInfo(EcuModel::January).displayName,
       BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
      {IdMikas, WC_BUTTONW, ModelInfo(EcuModel::Mikas).displayName, BS_AUTORADIOBUTTON},
      {IdWrite, WC_BUTTONW, t.Text(Msg::WindowWriteButton),
       BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP},
      {IdRead, WC_BUTTONW, t.Text(Msg::WindowReadButton), BS_PUSHBUTTON | WS_TABSTOP},
      {IdBaudGroup, WC_BUTTONW, t.Text(Msg::WindowBaudGroup), BS_GROUPBOX | WS_GROUP},
      {IdBaud38400, WC_BUTTONW, t.Text(Msg::WindowBaud38400),
       BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
      {IdBaud19200, WC_BUTTONW, t.Text(Msg::WindowBaud19200), BS_AUTORADIOBUTTON},
      {IdExit, WC_BUTTONW, t.Text(Msg::WindowExitButton), BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP},
      {IdDeviceLabel, WC_STATICW, t.Text(Msg::WindowDeviceLabel), SS_LEFT | WS_GROUP},
      {IdDevice, WC_COMBOBOXW, "", CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP},
      {IdVerify, WC_BUTTONW, t.Text(Msg::WindowVerifyBox), BS_AUTOCHECKBOX | WS_TABSTOP},
      {IdStop, WC_BUTTONW, t.Text(Msg::WindowStopButton),
       BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED},
      {IdMoreJobs, WC_BUTTONW, t.Text(Msg::WindowMoreJobsButton), BS_PUSHBUTTON | WS_TABSTOP},
      {IdProgress, PROGRESS_CLASSW, "", 0},
      {IdStatusBar, STATUSCLASSNAMEW, "", CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER},
  };
  for (const Spec& spec : specs) {
    CreateWindowExW(0, spec.windowClass, Wide(spec.caption).c_str(), child | spec.style, 0, 0, 0,
                    0, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)), instance_,
                    nullptr);
  }
  SendMessageW(Control(hwnd_, IdProgress), PBM_SETRANGE32, 0, 100);
  Check(hwnd_, IdCom1, true);
  Check(hwnd_, IdJanuary, true);
  Check(hwnd_, IdBaud38400, true);
  Check(hwnd_, IdVerify, true);
  RescanDevices();
}

void MainWindow::Layout() {
  // 8 points of "MS Sans Serif": 11 pixels at 96 dots per inch. Where that face is drawn by
  // a wider stand-in (wine without Windows' fonts), the first narrower face that fits the
  // captions into their places.
  if (font_) DeleteObject(font_);
  font_ = nullptr;
  const wchar_t* const faces[] = {L"MS Sans Serif", L"Microsoft Sans Serif", L"Tahoma",
                                  L"DejaVu Sans Condensed", L"Liberation Sans Narrow"};
  HDC dc = GetDC(hwnd_);
  for (const wchar_t* face : faces) {
    HFONT font = CreateFontW(-MulDiv(8, static_cast<int>(dpi_), 72), 0, 0, 0, FW_NORMAL, FALSE,
                             FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, face);
    if (!font) continue;
    if (font_) DeleteObject(font_);
    font_ = font;
    if (CaptionsFit(dc, font)) break;
  }
  ReleaseDC(hwnd_, dc);
  for (const Place& place : kPlaces) {
    HWND control = Control(hwnd_, place.id);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    // A drop-down list's height is the edit field's and its list's together.
    const int height = place.id == IdDevice ? place.height + 160 : place.height;
    SetWindowPos(control, nullptr, Scale(place.left), Scale(place.top), Scale(place.width),
                 Scale(height), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  SendMessageW(Control(hwnd_, IdDevice), CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
               Scale(21) - 6);
  const int parts[] = {Scale(kStatusPanelWidth), -1};
  SendMessageW(Control(hwnd_, IdStatusBar), SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
  // The client area at its designed size, under this screen's scale.
  RECT frame{0, 0, Scale(kClientWidth), Scale(kClientHeight)};
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                           0, dpi_);
  SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

LRESULT MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_QUERYENDSESSION:
      // Windows shutting down in the middle of a write would leave the ECU half-programmed.
      if (worker_.joinable()) {
        ShutdownBlockReasonCreate(hwnd_, WideText(Msg::WindowShutdownDuringJob).c_str());
        return FALSE;
      }
      return TRUE;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      dpi_ = HIWORD(wparam);
      Layout();
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
      return 0;
    }
    case WM_TIMER:
      if (wparam == kProgressTimer) {
        meter_.Tick(Elapsed());
        if (meter_.Active()) ShowPercent(meter_.Percent());
      }
      return 0;
    case kStageMessage: {
      const auto stage = static_cast<JobStage>(wparam);
      const auto bytes = static_cast<uint32_t>(lparam);
      SendMessageW(Control(hwnd_, IdStatusBar), SB_SETTEXTW, 0,
                   reinterpret_cast<LPARAM>(Wide(Texts().StageName(stage)).c_str()));
      if (stage == JobStage::None) {
        meter_.Reset();
        return 0;
      }
      stageBytes_[stage] = bytes;
      meter_.StageBegins(stage, bytes, Elapsed());
      if (meter_.Active()) ShowPercent(meter_.Percent());
      return 0;
    }
    case kProgressMessage:
      meter_.StageProgress(static_cast<int>(wparam));
      ShowPercent(meter_.Percent());
      return 0;
    case kResultMessage: {
      if (askingToClose_) {  // shown once the operator has answered
        deferred_.push_back({message, lparam});
        return 0;
      }
      std::unique_ptr<JobResult> result(reinterpret_cast<JobResult*>(lparam));
      // The job has ended: nothing is left to stop, and the bar stays where the job left it.
      KillTimer(hwnd_, kProgressTimer);
      EnableWindow(Control(hwnd_, IdStop), FALSE);
      ShowResult(*result);
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_) waiting_->Finish(kAnswerYes);
      return 0;
    }
    case kAskMessage: {
      if (askingToClose_) {
        deferred_.push_back({message, lparam});
        return 0;
      }
      std::unique_ptr<std::vector<std::string>> warnings(
          reinterpret_cast<std::vector<std::string>*>(lparam));
      // A job that the operator stopped by closing the window sends nothing.
      const bool go = !closeAfterJob_ && AskWarnings(*warnings);
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_) waiting_->Finish(go ? kAnswerYes : kAnswerNo);
      return 0;
    }
    case kRewriteMessage:
    case kPartialMessage: {
      if (askingToClose_) {
        deferred_.push_back({message, lparam});
        return 0;
      }
      std::unique_ptr<std::string> question(reinterpret_cast<std::string*>(lparam));
      int answer = kAnswerNo;  // a job stopped by closing the window sends nothing
      if (!closeAfterJob_) {
        answer = message == kRewriteMessage ? AskRewrite(*question) : AskPartial(*question);
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_) waiting_->Finish(answer);
      return 0;
    }
    case kFaultMessage: {
      if (askingToClose_) {
        deferred_.push_back({message, lparam});
        return 0;
      }
      std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lparam));
      KillTimer(hwnd_, kProgressTimer);
      EnableWindow(Control(hwnd_, IdStop), FALSE);
      Box(*text, Texts().Text(Msg::WindowCaption), MB_OK | MB_ICONERROR);
      return 0;
    }
    case kDoneMessage:
      JobEnded();
      return 0;
    case kDeviceChosenMessage: {
      const size_t index = wparam;
      if (index < devicePaths_.size()) {
        SetWindowTextW(Control(hwnd_, IdDevice), devicePaths_[index].c_str());
      }
      return 0;
    }
    default: break;
  }
  return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void MainWindow::OnCommand(int id, int code) {
  switch (id) {
    case IdWrite: StartJob(JobKind::WriteFlash); break;
    case IdRead: StartJob(JobKind::ReadFlash); break;
    case IdExit: OnClose(); break;
    case IdStop:
      if (worker_.joinable()) {
        abort_.Post();
        // One request is enough: the job ends at its next look at the line.
        EnableWindow(Control(hwnd_, IdStop), FALSE);
      }
      break;
    case IdMoreJobs: ShowMoreJobsMenu(); break;
    case IdReadEeprom: StartJob(JobKind::ReadEeprom); break;
    case IdWriteEeprom: StartJob(JobKind::WriteEeprom); break;
    case IdVerifyFlash: StartJob(JobKind::VerifyFlash); break;
    case IdIdentify: StartJob(JobKind::Identify); break;
    case IdKeepLoaderRate: keepLoaderRate_ = !keepLoaderRate_; break;
    case IdBackup: backup_ = !backup_; break;
    case IdOpenBackupFolder: OpenBackupFolder(); break;
    case IdJournal: ShowJournalDialog(instance_, hwnd_, font_, dpi_); break;
    case IdDevice:
      if (code == CBN_DROPDOWN) RescanDevices();
      if (code == CBN_SELENDOK) {
        // The chosen entry leaves only its path in the field (after the box has set its text).
        const LRESULT index = SendMessageW(Control(hwnd_, IdDevice), CB_GETCURSEL, 0, 0);
        if (index >= 0) PostMessageW(hwnd_, kDeviceChosenMessage, static_cast<WPARAM>(index), 0);
      }
      break;
    default: break;
  }
}

void MainWindow::ShowMoreJobsMenu() {
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, IdReadEeprom, WideText(Msg::WindowMenuReadEeprom).c_str());
  AppendMenuW(menu, MF_STRING, IdWriteEeprom, WideText(Msg::WindowMenuWriteEeprom).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING, IdVerifyFlash, WideText(Msg::WindowMenuVerify).c_str());
  AppendMenuW(menu, MF_STRING, IdIdentify, WideText(Msg::WindowMenuIdentify).c_str());
  AppendMenuW(menu, MF_STRING, IdJournal, WideText(Msg::WindowMenuJournal).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | (backup_ ? MF_CHECKED : MF_UNCHECKED), IdBackup,
              WideText(Msg::WindowBackupSetting).c_str());
  AppendMenuW(menu, MF_STRING, IdOpenBackupFolder, WideText(Msg::WindowMenuBackupFolder).c_str());
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_STRING | (keepLoaderRate_ ? MF_CHECKED : MF_UNCHECKED), IdKeepLoaderRate,
              WideText(Msg::WindowMenuKeepLoaderRate).c_str());
  RECT button{};
  GetWindowRect(Control(hwnd_, IdMoreJobs), &button);
  // The menu opens under the button; a chosen item arrives as WM_COMMAND.
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON, button.left, button.bottom,
                 0, hwnd_, nullptr);
  DestroyMenu(menu);
}

int MainWindow::Box(const std::string& text, const std::string& title, UINT flags) {
  return MessageBoxW(hwnd_, Wide(text).c_str(), Wide(title).c_str(), flags);
}

void MainWindow::OnClose() {
  if (!worker_.joinable()) {
    SaveChoices();
    DestroyWindow(hwnd_);
    return;
  }
  if (closeAfterJob_) return;  // already stopping; the window closes when the job has ended
  // Leaving in the middle of a job may leave the ECU without a whole program: ask, and keep
  // the job running unless the operator says otherwise.
  // What the job asks of the window meanwhile waits for the answer, so that no box opens over
  // the question.
  std::string question = Texts().Text(Msg::CloseDuringJob);
  if (runningKind_ == JobKind::WriteFlash) {
    question += std::string("\n\n") + Texts().Text(Msg::CloseDuringWrite);
  }
  askingToClose_ = true;
  const int answer =
      Box(question, Texts().Text(Msg::WindowCaption), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  askingToClose_ = false;
  if (answer == IDYES) {
    closeAfterJob_ = true;
    abort_.Post();
    EnableWindow(Control(hwnd_, IdStop), FALSE);
  }
  // The job's result (what the flash holds) is shown before the window closes.
  std::vector<std::pair<UINT, LPARAM>> deferred;
  deferred.swap(deferred_);
  for (const auto& [message, payload] : deferred) Handle(message, 0, payload);
  if (answer == IDYES && !worker_.joinable()) {  // the job ended while the question was open
    SaveChoices();
    DestroyWindow(hwnd_);
  }
}

void MainWindow::StartJob(JobKind kind) {
  if (worker_.joinable()) return;  // one job at a time
  std::wstring chosen;
  if (const std::optional<Dialog> dialog = DialogOf(kind)) {
    // Where the operator last found or left a file.
    std::wstring folder = ReadString(kFolderSetting).value_or(std::wstring());
    if (!IsFolder(folder)) folder.clear();
    std::optional<std::wstring> answer = AskForFile(hwnd_, *dialog, folder);
    if (!answer) return;
    chosen = std::move(*answer);
  }
  const std::string caption = Texts().Text(Msg::WindowCaption);
  if (chosen.size() > kFileNameCapacity) {
    Box(Texts().Format(Msg::FileNameTooLong, chosen.size(), kFileNameCapacity), caption,
        MB_OK | MB_ICONWARNING);
    return;
  }
  const std::optional<std::string> file = FileNameForCore(chosen);
  if (!file) {
    Box(Texts().Text(Msg::WindowFileNameNotCarried), caption, MB_OK | MB_ICONWARNING);
    return;
  }

  JobRequest request;
  request.kind = kind;
  request.file = *file;
  const int ports[] = {IdCom1, IdCom2, IdCom3, IdCom4};
  for (int i = 0; i < 4; ++i) {
    if (Checked(hwnd_, ports[i])) request.comPort = i + 1;
  }
  // The device of the port row, when one is given, stands in for the COM button's port.
  request.device = Utf8(Device());
  request.baud = Checked(hwnd_, IdBaud19200) ? 19200 : 38400;
  request.model = Checked(hwnd_, IdMikas) ? EcuModel::Mikas : EcuModel::January;
  request.verify = kind == JobKind::WriteFlash && Checked(hwnd_, IdVerify);
  request.lineRate = keepLoaderRate_ ? 0 : kLineRateAuto;
  // A write keeps what the ECU holds first, unless the operator turned that off.
  if ((kind == JobKind::WriteFlash || kind == JobKind::WriteEeprom) && backup_) {
    request.backupFolder = DefaultBackupFolder().string();
  }
  // The choices are offered again at the next start of the program, and the dialogs open in
  // the folder of this file.
  SaveChoices();
  if (!chosen.empty()) WriteString(kFolderSetting, FolderOf(chosen));

  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = false;
    warnings_.clear();
    journalProblem_.clear();
    waiting_.reset();
    runningRequest_ = request;
  }
  runningKind_ = kind;
  runningFile_ = Utf8(chosen);
  abort_.Clear();
  // The bar's guess at the bytes a write or a comparison moves, until the job names them.
  WIN32_FILE_ATTRIBUTE_DATA about{};
  uint64_t size = 0;
  if (!chosen.empty() && GetFileAttributesExW(chosen.c_str(), GetFileExInfoStandard, &about)) {
    size = (static_cast<uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
  }
  meter_.Begin(request, GuessImageBytes(request, size));
  jobStart_ = GetTickCount64();
  stageBytes_.clear();
  SetTimer(hwnd_, kProgressTimer, kProgressTimerMs, nullptr);
  ShowPercent(0);
  SetJobControls(false);
  HWND window = hwnd_;
  worker_ = std::thread([this, window, request] {
    try {
      Link link;
      JobThread(link, request, *reporter_, abort_);
    } catch (const std::exception& e) {
      PostFault(window, request.kind, e.what());
    } catch (...) {
      PostFault(window, request.kind, std::string());
    }
    PostMessageW(window, kDoneMessage, 0, 0);
  });
}

void MainWindow::SetJobControls(bool idle) {
  for (int id : kIdleOnly) EnableWindow(Control(hwnd_, id), idle);
  EnableWindow(Control(hwnd_, IdStop), !idle);
  // A disabled control cannot keep the keyboard focus: it goes to the stop button and back.
  SetFocus(Control(hwnd_, idle ? IdRead : IdStop));
}

uint64_t MainWindow::Elapsed() const { return GetTickCount64() - jobStart_; }

void MainWindow::ShowPercent(int percent) {
  percent = std::clamp(percent, 0, 100);
  SendMessageW(Control(hwnd_, IdProgress), PBM_SETPOS, static_cast<WPARAM>(percent), 0);
  const std::wstring shown = std::to_wstring(percent) + L"%";
  SendMessageW(Control(hwnd_, IdStatusBar), SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(shown.c_str()));
}

void MainWindow::ShowResult(const JobResult& result) {
  std::string warnings;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A write asked about its file's warnings before the erase; the other jobs tell them here.
    if (runningKind_ != JobKind::WriteFlash && !warnings_.empty()) {
      warnings = std::string("\n\n") + Texts().Text(Msg::FileWarningsHeading);
      for (const std::string& w : warnings_) warnings += "\n• " + w;
    }
    if (!journalProblem_.empty()) warnings += "\n\n" + journalProblem_;
  }
  const ResultText shown = Texts().Result(result, runningKind_);
  std::string title = shown.title;
  std::string text = shown.Joined("\n\n");
  UINT icon = 0;
  switch (shown.kind) {
    case ResultText::Kind::Success:
      text = SuccessText(Texts(), runningKind_, runningFile_, stageBytes_, result);
      break;
    case ResultText::Kind::Information:
      title = Texts().Text(Msg::WindowCaption);
      icon = MB_ICONINFORMATION;
      break;
    case ResultText::Kind::Warning: icon = MB_ICONWARNING; break;
    // A stop the operator asked for is a warning of what it left, not a failure.
    case ResultText::Kind::Failure:
      icon = ClassifyFailure(result) == FailureKind::Stopped ? MB_ICONWARNING : MB_ICONERROR;
      break;
  }
  Box(text + warnings, title, MB_OK | icon);
}

bool MainWindow::AskWarnings(const std::vector<std::string>& warnings) {
  return Box(Texts().WarningsQuestion(warnings), Texts().Text(Msg::WindowCaption),
             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

int MainWindow::AskRewrite(const std::string& question) {
  return Box(question, Texts().Text(Msg::WindowCaption),
             MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES
             ? kAnswerYes
             : kAnswerNo;
}

int MainWindow::AskPartial(const std::string& question) {
  switch (Box(question, Texts().Text(Msg::WindowCaption),
              MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON1)) {
    case IDYES: return kAnswerMerge;
    case IDNO: return kAnswerFillErased;
    default: return kAnswerNo;  // "Cancel": nothing is sent
  }
}

void MainWindow::RecordInJournal(const JobResult& result) {
  JobRequest request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request = runningRequest_;
  }
  const auto failure = JournalJob(request, result, ECUPROG_VERSION);
  if (!failure) return;
  // A journal that cannot be written is told beside the result; the job stands.
  std::lock_guard<std::mutex> lock(mutex_);
  journalProblem_ = Texts().Format(Msg::JournalNotWritten, failure->path, failure->reason);
}

void MainWindow::OpenBackupFolder() {
  const std::filesystem::path folder = FilePath(DefaultBackupFolder().string());
  if (folder.empty()) return;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (!IsFolder(folder.wstring())) return;
  ShellExecuteW(hwnd_, L"open", folder.wstring().c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void MainWindow::JobEnded() {
  if (worker_.joinable()) worker_.join();
  ShutdownBlockReasonDestroy(hwnd_);
  KillTimer(hwnd_, kProgressTimer);
  meter_.Reset();
  SendMessageW(Control(hwnd_, IdStatusBar), SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(L""));
  SetJobControls(true);
  if (closeAfterJob_) {
    SaveChoices();
    DestroyWindow(hwnd_);
  }
}

// ---------------------------------------------------------------------------------------------
// The port row and the remembered choices

void MainWindow::RescanDevices() {
  HWND box = Control(hwnd_, IdDevice);
  const int length = GetWindowTextLengthW(box);
  std::wstring typed(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(box, typed.data(), length + 1);
  typed.resize(static_cast<size_t>(length));

  SendMessageW(box, CB_RESETCONTENT, 0, 0);
  devicePaths_.clear();
  deviceShown_.clear();
  // The ports the command line's "ports" lists, with what the system tells of them.
  for (const PortDetails& port : ListSerialPortDetails()) {
    const std::string about = Texts().PortDescription(port);
    const std::wstring path = Wide(port.name);
    const std::wstring shown = about.empty() ? path : path + L" \u2014 " + Wide(about);
    SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
    devicePaths_.push_back(path);
    deviceShown_.push_back(shown);
  }
  SetWindowTextW(box, typed.c_str());
}

std::wstring MainWindow::Device() const {
  HWND box = Control(hwnd_, IdDevice);
  const int length = GetWindowTextLengthW(box);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(box, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  const size_t first = text.find_first_not_of(L" \t");
  const size_t last = text.find_last_not_of(L" \t");
  text = first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1);
  // A listed entry as shown stands for its path.
  for (size_t i = 0; i < deviceShown_.size(); ++i) {
    if (deviceShown_[i] == text) return devicePaths_[i];
  }
  return text;
}

void MainWindow::LoadChoices() {
  if (const std::optional<std::wstring> device = ReadString(kDeviceSetting)) {
    SetWindowTextW(Control(hwnd_, IdDevice), device->c_str());
  }
  const int ports[] = {IdCom1, IdCom2, IdCom3, IdCom4};
  const DWORD com = ReadNumber(kComSetting).value_or(1);
  if (com >= 1 && com <= 4) {
    for (DWORD i = 0; i < 4; ++i) Check(hwnd_, ports[i], i + 1 == com);
  }
  const bool slow = ReadNumber(kBaudSetting).value_or(38400) == 19200;
  Check(hwnd_, IdBaud38400, !slow);
  Check(hwnd_, IdBaud19200, slow);
  const bool mikas = ReadString(kModelSetting).value_or(std::wstring()) ==
                     Wide(ModelInfo(EcuModel::Mikas).cliName);
  Check(hwnd_, IdJanuary, !mikas);
  Check(hwnd_, IdMikas, mikas);
  // The Qt window keeps a truth value as the string "true" or "false".
  const std::optional<std::wstring> verify = ReadString(kVerifySetting);
  Check(hwnd_, IdVerify,
        verify ? *verify != L"false" : ReadNumber(kVerifySetting).value_or(1) != 0);
  keepLoaderRate_ = ReadString(kRateSetting).value_or(std::wstring()) == L"loader";
  backup_ = ReadString(kBackupSetting).value_or(std::wstring()) != L"false";
}

void MainWindow::SaveChoices() const {
  WriteString(kDeviceSetting, Device());
  const int ports[] = {IdCom1, IdCom2, IdCom3, IdCom4};
  for (DWORD i = 0; i < 4; ++i) {
    if (Checked(hwnd_, ports[i])) WriteNumber(kComSetting, i + 1);
  }
  WriteNumber(kBaudSetting, Checked(hwnd_, IdBaud19200) ? 19200 : 38400);
  WriteString(kModelSetting,
              Wide(ModelInfo(Checked(hwnd_, IdMikas) ? EcuModel::Mikas : EcuModel::January)
                       .cliName));
  WriteString(kVerifySetting, Checked(hwnd_, IdVerify) ? L"true" : L"false");
  WriteString(kRateSetting, keepLoaderRate_ ? L"loader" : L"auto");
  WriteString(kBackupSetting, backup_ ? L"true" : L"false");
}

}  // namespace ecu::win32
