#include <windows.h>

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace tv::platform {

namespace {

// The system's own text for an error code, without its final line end.
std::string reasonText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text(buf ? buf : L"", n);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
  if (text.empty()) return "error " + std::to_string(code);
  return narrow(text);
}

Error windowsError(std::string_view op, std::string_view target, DWORD code) {
  std::string text(op);
  if (!target.empty()) text.append(" ").append(target);
  return Error(text.append(": ").append(reasonText(code)));
}

// A handle closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  void reset() {
    if (h_) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

HANDLE handleOf(const detail::PipeEnd& end) { return reinterpret_cast<HANDLE>(end.get()); }

Handle makeJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.get()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};
  return job;
}

// The attribute list that restricts inheritance to the given handles and, when there is a job,
// starts the child in it: then no moment exists in which this process could die and leave the
// child outside the job (suspended for ever, holding its files open).
class HandleList {
 public:
  HandleList(std::vector<HANDLE> handles, HANDLE job) : handles_(std::move(handles)), job_(job) {
    const DWORD count = job_ ? 2 : 1;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, count, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, count, 0, &size)) {
      error_ = GetLastError();
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = GetLastError();
      return;
    }
    // Where the system lacks it, the child is put into the job while it is still suspended.
    if (job_) UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr, nullptr);
  }
  ~HandleList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  HandleList(const HandleList&) = delete;
  HandleList& operator=(const HandleList&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  DWORD error() const { return error_; }

 private:
  std::vector<HANDLE> handles_;
  HANDLE job_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace

namespace detail {

void PipeEnd::reset() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

// A writer's empty write shows as a successful read of nothing and is skipped.
std::size_t PipeEnd::read(char* data, std::size_t size) const {
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)),
                  &n, nullptr)) {
      return 0;
    }
    if (n > 0) return n;
  }
}

// Neither end is inheritable as made; the write end becomes so only for the moment of the
// CreateProcessW call that hands it on through the handle list.
Result<Pipe> makePipe() {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 1 << 16)) return fail(windowsError("pipe", "", GetLastError()));
  return Pipe{PipeEnd(reinterpret_cast<std::intptr_t>(r)), PipeEnd(reinterpret_cast<std::intptr_t>(w))};
}

// The child and, when the system allows one, a job object holding it and whatever it starts: a
// cancellation ends all of them, the job is ended as soon as the child has ended (so that a
// grandchild holding the output pipe cannot keep the reads waiting), and closing the job (also
// when this process dies, as when its console window is closed) ends anything left over.
struct Child::State {
  State(Handle process, Handle job) : process_(std::move(process)), job_(std::move(job)) {}

  // Starts the thread that ends the job once the child has ended. Without a job (or a thread)
  // the reads end when the last holder of the pipes does.
  void endJobWithChild() {
    if (!job_.get()) return;
    try {
      reaper_ = std::thread([this] {
        WaitForSingleObject(process_.get(), INFINITE);
        // Taken before the job is ended, so that nothing of that can touch the child's status.
        if (!GetExitCodeProcess(process_.get(), &reaped_)) reaped_ = 1;
        TerminateJobObject(job_.get(), 1);
      });
    } catch (const std::system_error&) {
    }
  }

  Handle process_;
  Handle job_;
  bool waited_ = false;
  std::thread reaper_;  // joined before the handles close
  DWORD reaped_ = 1;    // the child's status, written by the reaper before it ends
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}

Child::~Child() {
  if (!state_) return;
  if (!state_->waited_) {
    kill();
    awaitExit();
    reap();
  }
  // The child has ended, so the reaper is done or about to be; it uses both handles.
  if (state_->reaper_.joinable()) state_->reaper_.join();
}

// Safe from any thread while this object lives: the handle keeps the process object valid.
void Child::kill() const {
  if (state_->job_.get()) TerminateJobObject(state_->job_.get(), 1);
  TerminateProcess(state_->process_.get(), 1);
}

void Child::awaitExit() const { WaitForSingleObject(state_->process_.get(), INFINITE); }

int Child::reap() {
  state_->waited_ = true;
  if (state_->reaper_.joinable()) {
    state_->reaper_.join();  // done or about to be: the child has ended
    return static_cast<int>(state_->reaped_);
  }
  DWORD code = 1;
  if (!GetExitCodeProcess(state_->process_.get(), &code)) code = 1;
  return static_cast<int>(code);
}

Result<Child> startChild(const ProcessSpec& command, const std::string& program, const PipeEnd& out,
                         const PipeEnd* err) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
  if (!nul.get()) return fail(windowsError("open", "NUL", GetLastError()));

  const HANDLE outHandle = handleOf(out);
  const HANDLE errHandle = err ? handleOf(*err) : outHandle;
  std::vector<HANDLE> handles{nul.get(), outHandle};
  if (err) handles.push_back(errHandle);
  for (HANDLE h : handles) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  Handle job = makeJob();
  HandleList list(handles, job.get());
  if (list.error()) return fail(Error::notStarted(program, reasonText(list.error())));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = outHandle;
  si.StartupInfo.hStdError = errHandle;
  si.lpAttributeList = list.get();

  // CreateProcessW takes neither program nor folder past MAX_PATH, whatever the system's
  // long-path setting, and the child finds itself by the first word of its command line.
  const std::wstring application = shortFormIfLong(command.program);
  const std::wstring folder = command.workingDir.empty() ? std::wstring() : shortFormIfLong(command.workingDir);
  std::vector<std::string> words{narrow(application)};
  words.insert(words.end(), command.args.begin(), command.args.end());
  std::wstring line = commandLine(words);

  // Suspended until it runs in the job, so that nothing it starts can escape the job.
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &si.StartupInfo, &pi)) {
    return fail(Error::notStarted(program, reasonText(GetLastError())));
  }
  Handle thread(pi.hThread);
  // Closing the job would kill a child already in it; one started outside it joins it now.
  BOOL inJob = FALSE;
  if (job.get() && !(IsProcessInJob(pi.hProcess, job.get(), &inJob) && inJob) &&
      !AssignProcessToJobObject(job.get(), pi.hProcess)) {
    job.reset();
  }

  auto state = std::make_unique<Child::State>(Handle(pi.hProcess), std::move(job));
  state->endJobWithChild();
  Child child(std::move(state));
  ResumeThread(thread.get());
  return child;
}

}  // namespace detail

std::string_view executableSuffix() { return ".exe"; }

}  // namespace tv::platform
