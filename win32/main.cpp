// ecuprog-gui.exe: the main window of the programmer as a plain Win32 program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <exception>

#include "win32/main_window.h"
#include "win32/window_texts.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
  try {
    ecu::win32::MainWindow window;
    if (!window.Create(instance, show)) {
      const DWORD code = GetLastError();
      MessageBoxW(nullptr,
                  ecu::win32::Wide(ecu::win32::Texts().Format(ecu::Msg::WindowCannotOpen, code))
                      .c_str(),
                  ecu::win32::WideText(ecu::Msg::WindowCaption).c_str(), MB_OK | MB_ICONERROR);
      return 1;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      if (!IsDialogMessageW(window.Handle(), &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    return static_cast<int>(message.wParam);
  } catch (const std::exception& e) {
    MessageBoxW(nullptr, ecu::win32::Wide(e.what()).c_str(),
                ecu::win32::WideText(ecu::Msg::WindowCaption).c_str(), MB_OK | MB_ICONERROR);
    return 1;
  }
}
