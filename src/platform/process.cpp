// The run of a child process, the same on every system: the system's part (pipes, start, kill,
// wait) is behind child_process.h.
#include "platform/process.h"

#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "base/thread.h"
#include "platform/child_process.h"
#include "platform/line_reader.h"

namespace tv::platform {

Result<int> runProcess(const ProcessSpec& command, std::stop_token stop,
                       const std::function<void(std::string_view line)>& onLine) {
  if (stop.stop_requested()) return fail(Error::cancelled());
  const std::string program = pathToUtf8(command.program);

  auto out = detail::makePipe();
  if (!out) return fail(out.error());
  std::optional<detail::Pipe> err;
  if (!command.mergeStderr) {
    auto made = detail::makePipe();
    if (!made) return fail(made.error());
    err = std::move(*made);
  }

  // Declared before the child so that, on the way out, it is joined only after the child has
  // been killed and reaped (which closes the last write end of its pipe).
  std::jthread drainer;
  auto child = detail::startChild(command, program, out->write, err ? &err->write : nullptr);
  if (!child) return fail(child.error());
  // Only the child may hold the write ends now: the end of the output comes when it ends.
  out->write.reset();
  if (err) err->write.reset();

  std::string sinkFault;  // set by the drainer, read once it is joined
  if (err) {
    auto started = startThread([&from = err->read, &sink = command.stderrSink, &sinkFault] {
      try {
        std::vector<char> buf(std::size_t{1} << 16);
        for (std::size_t n; (n = from.read(buf.data(), buf.size())) > 0;) {
          if (sink) sink(std::string_view(buf.data(), n));
        }
      } catch (...) {
        sinkFault = currentExceptionText();
        // The child may still write: its pipe must not fill up and hold it.
        char rest[4096];
        while (from.read(rest, sizeof rest) > 0) {
        }
      }
    });
    // The child is killed and reaped on the way out.
    if (!started) return fail(started.error());
    drainer = std::move(*started);
  }

  {
    std::stop_callback killOnStop(stop, [&child] { child->kill(); });
    LineReader lines(command.firstBuffer, command.maxLine);
    for (;;) {
      const auto space = lines.space();
      const std::size_t n = out->read.read(space.data(), space.size());
      if (n == 0) break;
      lines.commit(n, onLine);
    }
    lines.finish(onLine);
    child->awaitExit();
    // The callback is gone before the reap, so it can never signal a reused pid.
  }
  const int status = child->reap();
  if (drainer.joinable()) drainer.join();
  if (!sinkFault.empty()) return fail("read the error output of " + program + ": " + sinkFault);
  return status;
}

}  // namespace tv::platform
