// Every test of this program fails when a worker-queue method of the
// engine's parts runs off its worker queue: the scheduler's check tells this
// handler, installed before the first test, instead of only writing its
// monitor line.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "measurement/base/APMScheduler.h"

namespace {

class QueueCheckEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    m_previous = APMScheduler::setOffWorkerQueueHandler(
        [](std::string_view method) { ADD_FAILURE() << "A worker-queue method ran off its worker queue: " << method; });
  }
  void TearDown() override { APMScheduler::setOffWorkerQueueHandler(std::move(m_previous)); }

 private:
  APMScheduler::OffWorkerQueueHandler m_previous;
};

[[maybe_unused]] ::testing::Environment* const kQueueCheckEnvironment =
    ::testing::AddGlobalTestEnvironment(new QueueCheckEnvironment());

}  // namespace
