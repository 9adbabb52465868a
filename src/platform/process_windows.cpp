#include <windows.h>

#include <optional>
#include <thread>
#include <utility>

#include "base/paths.h"
#include "base/thread.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/windows_text.h"

namespace tv::platform {

namespace {

// The system's own text for an error code, without its final line end.
std::string reasonText(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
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

struct Pipe {
  Handle read, write;
};

// Neither end is inheritable as made; the write end becomes so only for the moment of the
// CreateProcessW call that hands it on through the handle list.
Result<Pipe> makePipe() {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 1 << 16)) return fail(windowsError("pipe", "", GetLastError()));
  return Pipe{Handle(r), Handle(w)};
}

// Reads what is there; false at the end of the output (the writers are gone) or on an error.
// A writer's empty write shows as a successful read of nothing and is skipped.
bool readSome(HANDLE h, char* data, std::size_t size, std::size_t& got) {
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, data, static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30)), &n, nullptr)) return false;
    if (n > 0) {
      got = n;
      return true;
    }
  }
}

// The running child and, when the system allows one, a job object holding it and whatever it
// starts: a cancellation ends all of them, and closing the job (also when this process dies, as
// when its console window is closed) ends anything left over. Until it has been waited for, the
// child is killed and waited for when this goes out of scope, so that an exception from a
// handler leaves no child behind.
class Child {
 public:
  Child(Handle process, Handle job) : process_(std::move(process)), job_(std::move(job)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!waited_) {
      kill();
      wait();
    }
  }

  // Safe from any thread while this object lives: the handle keeps the process object valid.
  void kill() const {
    if (job_.get()) TerminateJobObject(job_.get(), 1);
    TerminateProcess(process_.get(), 1);
  }

  int wait() {
    WaitForSingleObject(process_.get(), INFINITE);
    waited_ = true;
    DWORD code = 1;
    if (!GetExitCodeProcess(process_.get(), &code)) code = 1;
    return static_cast<int>(code);
  }

 private:
  Handle process_;
  Handle job_;
  bool waited_ = false;
};

Handle makeJob() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.get()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) return {};
  return job;
}

// The attribute list that restricts inheritance to the given handles.
class HandleList {
 public:
  explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      error_ = GetLastError();
      list_ = nullptr;
      return;
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = GetLastError();
    }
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
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  DWORD error_ = 0;
};

}  // namespace

std::string_view executableSuffix() { return ".exe"; }

Result<int> runProcess(const ProcessSpec& command, std::stop_token stop,
                       const std::function<void(std::string_view line)>& onLine) {
  if (stop.stop_requested()) return fail(Error::cancelled());
  const std::string program = pathToUtf8(command.program);

  auto out = makePipe();
  if (!out) return fail(out.error());
  std::optional<Pipe> err;
  if (!command.mergeStderr) {
    auto made = makePipe();
    if (!made) return fail(made.error());
    err = std::move(*made);
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                         nullptr));
  if (!nul.get()) return fail(windowsError("open", "NUL", GetLastError()));

  std::vector<HANDLE> handles{nul.get(), out->write.get()};
  if (err) handles.push_back(err->write.get());
  for (HANDLE h : handles) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  HandleList list(handles);
  if (list.error()) return fail(windowsError("start", program, list.error()));

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = out->write.get();
  si.StartupInfo.hStdError = err ? err->write.get() : out->write.get();
  si.lpAttributeList = list.get();

  std::vector<std::string> words{program};
  words.insert(words.end(), command.args.begin(), command.args.end());
  std::wstring line = commandLine(words);
  const std::wstring application = command.program.wstring();

  // Suspended until it is in the job, so that nothing it starts can escape the job.
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                      &si.StartupInfo, &pi)) {
    return fail(windowsError("start", program, GetLastError()));
  }
  Handle thread(pi.hThread);
  Handle job = makeJob();
  if (job.get() && !AssignProcessToJobObject(job.get(), pi.hProcess)) job.reset();

  // Declared before the child so that, on the way out, it is joined only after the child has
  // been killed and waited for (which closes the last write end of its pipe).
  std::jthread drainer;
  Child child(Handle(pi.hProcess), std::move(job));
  ResumeThread(thread.get());
  thread.reset();
  // Only the child may hold the write ends now: the end of output comes when it ends.
  out->write.reset();
  if (err) err->write.reset();
  nul.reset();

  std::string sinkFault;  // set by the drainer, read once it is joined
  if (err) {
    auto started = startThread([h = err->read.get(), &sink = command.stderrSink, &sinkFault] {
      try {
        std::vector<char> buf(std::size_t{1} << 16);
        for (std::size_t n = 0; readSome(h, buf.data(), buf.size(), n);) {
          if (sink) sink(std::string_view(buf.data(), n));
        }
      } catch (...) {
        sinkFault = currentExceptionText();
        // The child may still write: its pipe must not fill up and hold it.
        char rest[4096];
        for (std::size_t n = 0; readSome(h, rest, sizeof rest, n);) {
        }
      }
    });
    // The child is killed and waited for on the way out.
    if (!started) return fail(started.error());
    drainer = std::move(*started);
  }

  int status;
  {
    std::stop_callback killOnStop(stop, [&child] { child.kill(); });
    LineReader lines(command.firstBuffer, command.maxLine);
    for (;;) {
      const auto space = lines.space();
      std::size_t n = 0;
      if (!readSome(out->read.get(), space.data(), space.size(), n)) break;
      lines.commit(n, onLine);
    }
    lines.finish(onLine);
    status = child.wait();
  }
  if (drainer.joinable()) drainer.join();
  if (!sinkFault.empty()) return fail("read the error output of " + program + ": " + sinkFault);
  return status;
}

}  // namespace tv::platform
