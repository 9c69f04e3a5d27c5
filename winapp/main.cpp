// kdt212-panel.exe: the operator's console for the KDT-212 relay switch unit,
// on Windows' own windows.
#include <windows.h>

#include <commctrl.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "Platform.h"
#include "TcpSockets.h"
#include "UnitMain.h"
#include "UnitThread.h"
#include "WindowDesign.h"

namespace {

constexpr int kUsageExit = 2;

// A program with windows has no console of its own: what it says goes to
// the output it was given (a pipe, a file), else to the console it was
// started from, else into a message box.
void Say(const std::string& text, bool error) {
  const DWORD which = error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
  HANDLE output = GetStdHandle(which);
  if ((output == nullptr || output == INVALID_HANDLE_VALUE) &&
      AttachConsole(ATTACH_PARENT_PROCESS)) {
    output = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  }
  DWORD written = 0;
  if (output != nullptr && output != INVALID_HANDLE_VALUE &&
      WriteFile(output, text.data(), DWORD(text.size()), &written, nullptr)) {
    return;
  }
  MessageBoxW(nullptr, kdt::WideText(text).c_str(), kdt::WideText(kdt::kAppTitle).c_str(),
              MB_OK | (error ? MB_ICONERROR : MB_ICONINFORMATION));
}

int RunWindow(const std::string& settingsFile) {
  kdt::TFormMain formMain(settingsFile);
  if (!formMain.Show(SW_SHOWNORMAL)) return 1;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    formMain.PreviewMessage(message);
    if (IsDialogMessageW(formMain.Handle(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return int(message.wParam);
}  // FormDestroy has run with the window's end: settings saved, session ended

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = kdt::ProgramArguments(argc, argv);
  std::vector<char*> pointers{argv[0]};
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  int count = int(pointers.size()) - 1;
  const kdt::CommandLine line = kdt::TakeCommandLine(count, pointers.data());
  switch (line.action) {
    case kdt::CommandLine::Action::kHelp:
      Say(kdt::HelpText(), false);
      return 0;
    case kdt::CommandLine::Action::kVersion:
      Say(kdt::VersionText(), false);
      return 0;
    case kdt::CommandLine::Action::kRefuse:
      Say("kdt212-panel: " + line.problem + "; " + kdt::UsageLine() + "\n", true);
      return kUsageExit;
    case kdt::CommandLine::Action::kRun:
      break;
  }
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  tcp::SockStartup();
  kdt::UnitThreadStartup();
  const int result = RunWindow(line.settingsFile);
  kdt::UnitThreadShutdown();
  tcp::SockCleanup();
  return result;
}
