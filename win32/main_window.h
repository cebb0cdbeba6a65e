// The main window as a plain Win32 program: the operator picks the port, the line speed and the
// ECU model and starts Write ECU, Read ECU or one of the other jobs. Each job runs on a worker
// thread of its own, which reports to the window through posted window messages and waits for
// the window's answer where the operator has to see or decide something (the result box, the
// file check's warnings).
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "job/job_request.h"
#include "job/progress_meter.h"
#include "link/abort.h"

namespace ecu::win32 {

class MainWindow {
 public:
  MainWindow();
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Creates and shows the window; false when Windows refused to create it.
  bool Create(HINSTANCE instance, int show);
  HWND Handle() const { return hwnd_; }

 private:
  class Reporter;
  struct Waiter;

  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);

  void CreateControls();
  void Layout();
  void OnCommand(int id, int code);
  void OnClose();
  void StartJob(JobKind kind);
  void ShowMoreJobsMenu();
  void SetJobControls(bool idle);
  uint64_t Elapsed() const;  // milliseconds since the job began
  void ShowPercent(int percent);
  void ShowResult(const JobResult& result);
  bool AskWarnings(const std::vector<std::string>& warnings);
  // The job's questions; the answers as the worker waits for them.
  int AskRewrite(const std::string& question);
  int AskPartial(const std::string& question);
  // Appends the ended job's line to the journal (the worker's thread).
  void RecordInJournal(const JobResult& result);
  void OpenBackupFolder();
  void JobEnded();

  // The port row's device list and its choice.
  void RescanDevices();
  std::wstring Device() const;
  void LoadChoices();
  void SaveChoices() const;

  int Scale(int pixels) const;
  bool CaptionsFit(HDC dc, HFONT font) const;
  int Box(const std::string& text, const std::string& title, UINT flags);

  HWND hwnd_ = nullptr;
  HINSTANCE instance_ = nullptr;
  HFONT font_ = nullptr;
  UINT dpi_ = 96;
  std::vector<std::wstring> devicePaths_;  // the list's entries, in its order
  std::vector<std::wstring> deviceShown_;

  // The running job.
  std::thread worker_;
  JobKind runningKind_ = JobKind::ReadFlash;
  std::string runningFile_;  // the job's file as chosen, UTF-8
  AbortToken abort_;
  std::unique_ptr<Reporter> reporter_;
  // One bar over the whole job, as the Qt window has it.
  JobProgressMeter meter_;
  uint64_t jobStart_ = 0;
  std::map<JobStage, uint32_t> stageBytes_;  // the bytes each stage named when it began
  // The menu's "keep the loader's rate"; off: the fastest rate both ends carry.
  bool keepLoaderRate_ = false;
  // The menu's "back up the flash before writing".
  bool backup_ = true;
  bool closeAfterJob_ = false;
  // The question before closing during a job is open; the worker's requests wait in deferred_.
  bool askingToClose_ = false;
  std::vector<std::pair<UINT, LPARAM>> deferred_;
  std::mutex mutex_;
  std::vector<std::string> warnings_;  // the file check's warnings of the running job
  JobRequest runningRequest_;          // for the journal
  std::string journalProblem_;         // why the journal could not be written, if it could not
  // A worker waiting for the window (result box, question); released when the window goes.
  std::shared_ptr<Waiter> waiting_;
  bool closing_ = false;
};

}  // namespace ecu::win32
