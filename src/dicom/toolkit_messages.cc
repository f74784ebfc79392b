/*
 * Puts one counting appender between the toolkit's root logger and the appenders it had, so that
 * output can be cut off at a limit. The budget and the appender share two process-wide atomics:
 * the constructor resets the count and sets the limit, each message raises the count, and the
 * destructor reports the excess and lifts the limit.
 */
#include "dicom/toolkit_messages.h"

#include <atomic>
#include <climits>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/oflog/appender.h"
#include "dcmtk/oflog/logger.h"
#include "dcmtk/oflog/oflog.h"

namespace korva {

namespace {

namespace log4cplus = dcmtk::log4cplus;

std::atomic<int> messageLimit{INT_MAX};
std::atomic<int> messagesSeen{0};

// Hands messages on to the toolkit's own appenders until the limit is
// reached, and only counts them after that.
class CappingAppender : public log4cplus::Appender {
 public:
  explicit CappingAppender(log4cplus::SharedAppenderPtrList original) : original_(std::move(original)) {}
  ~CappingAppender() override { destructorImpl(); }
  void close() override {}

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    // With a limit of 3, fetch_add returns 0, 1 and 2 for the messages passed on; the fourth gets
    // 3 and is only counted.
    if (messagesSeen.fetch_add(1) >= messageLimit.load()) return;
    for (log4cplus::SharedAppenderPtr& appender : original_) appender->doAppend(event);
  }

 private:
  log4cplus::SharedAppenderPtrList original_;
};

void installCap() {
  static const bool installed = [] {
    OFLog::getLogger("dcmtk");  // makes the toolkit set up its default output first
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    log4cplus::SharedAppenderPtr capping(new CappingAppender(root.getAllAppenders()));
    // The capping appender already holds the old ones; left on the root too, they would print past
    // the limit.
    root.removeAllAppenders();
    root.addAppender(capping);
    return true;
  }();
  (void)installed;
}

}  // namespace

ToolkitMessageBudget::ToolkitMessageBudget(int limit, std::FILE* summary) : summary_(summary) {
  installCap();
  messagesSeen = 0;
  messageLimit = limit;
}

ToolkitMessageBudget::~ToolkitMessageBudget() {
  // Zero or negative when the limit was not exceeded; 5 messages under a limit of 3 give 2.
  const int suppressed = messagesSeen.load() - messageLimit.load();
  if (suppressed > 0) std::fprintf(summary_, "%d further toolkit messages suppressed.\n", suppressed);
  messageLimit = INT_MAX;
  messagesSeen = 0;
}

}  // namespace korva
