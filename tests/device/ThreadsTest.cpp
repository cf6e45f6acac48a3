// SPDX-License-Identifier: MIT
// One backend shared by several threads, as `update --all` and `station` share it: every call
// carries its own cause, the channel of each device keeps the cause of its own transfer, the
// tracing backend names each call's device, an unplug never meets a transfer half-way, and
// the plug plan follows the bus's time, not the time of the device that runs fastest.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include "tests/support/Latch.h"

#include "device/ChannelLease.h"
#include "device/NorvaneUsb.h"
#include "device/Protocol.h"
#include "platform/Clock.h"
#include "platform/TracingDeviceIo.h"
#include "sim/PlugPlan.h"
#include "sim/SimBackend.h"
#include "tests/sim/SimHost.h"
#include "tests/support/PassThroughIo.h"

namespace norvane {
namespace {

using namespace std::chrono_literals;
using platform::IoFailure;
using sim::testing::audioConfig;
using sim::testing::Bytes;
using sim::testing::Host;
namespace proto = protocol;

constexpr std::uint8_t kUnknownRequest = 0x99;  // the chip stalls it
constexpr int kRounds = 2000;

// What one device does to each of its calls, and the cause each failed call must carry.
struct DeviceCase {
    const char* name;
    void (*setUp)(sim::SimDevice&);
    std::uint8_t request;            // kUnknownRequest or a register read
    std::optional<IoFailure> cause;  // none: every call succeeds
};

const DeviceCase kCases[] = {
    {"every transfer lost on the bus",
     [](sim::SimDevice& d) {
         d.faults().failTransferAt = 1;
         d.faults().failTransferCount = std::numeric_limits<std::uint64_t>::max();
     },
     proto::kRegisterRead, IoFailure::Timeout},
    {"every request stalled", [](sim::SimDevice&) {}, kUnknownRequest, IoFailure::Stall},
    {"every transfer answered", [](sim::SimDevice&) {}, proto::kRegisterRead, std::nullopt},
};

class SharedBackend : public ::testing::Test {
  protected:
    platform::VirtualClock clock;
    sim::SimBackend backend{clock};

    std::vector<sim::SimDevice*> plugCases() {
        std::vector<sim::SimDevice*> devices;
        for (const auto& c : kCases) {
            auto config = audioConfig();
            config.faults.busTime = {};
            auto& device = backend.plug(config);
            c.setUp(device);
            devices.push_back(&device);
        }
        return devices;
    }
};

// Threads that fail with different causes at once, and one whose calls all succeed: each
// result is the call's own.
TEST_F(SharedBackend, EachCallReturnsItsOwnCause) {
    const auto devices = plugCases();
    std::vector<int> wrong(devices.size(), 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 0; k < devices.size(); ++k) {
            threads.emplace_back([&, k] {
                Host host(backend, *devices[k]);
                for (int i = 0; i < kRounds; ++i) {
                    Bytes data(1, 0);
                    const auto result =
                        host.call(proto::kVendorIn, kCases[k].request, 0, 0x40, data);
                    const std::optional<IoFailure> cause =
                        result.ok() ? std::nullopt : std::optional(result.failure());
                    wrong[k] += cause != kCases[k].cause ? 1 : 0;
                }
            });
        }
    }
    for (std::size_t k = 0; k < devices.size(); ++k) {
        EXPECT_EQ(wrong[k], 0) << kCases[k].name;
        EXPECT_EQ(devices[k]->transfers(), static_cast<std::uint64_t>(kRounds)) << kCases[k].name;
    }
    EXPECT_EQ(backend.transfers(), static_cast<std::uint64_t>(kRounds) * devices.size());
    EXPECT_EQ(backend.malformedRecords(), 0u);
}

// The same through the device channel, one per device, as each worker holds its own: the
// cause the channel records after a failed transfer is that transfer's.
TEST_F(SharedBackend, EachChannelKeepsTheCauseOfItsOwnTransfer) {
    const auto devices = plugCases();
    std::vector<int> wrong(devices.size(), 0);
    std::vector<int> failed(devices.size(), 0);
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 0; k < devices.size(); ++k) {
            threads.emplace_back([&, k] {
                NorvaneUsb usb(backend);
                usb.setAccessPath(AccessPath::AudioDriver);
                usb.setMatchString("vid_2fc6&pid_f080");
                usb.selectPath(devices[k]->interfacePath());
                ASSERT_TRUE(usb.checkPresence());
                usb.findDevice();  // the probe is a transfer too; its result does not matter
                const ChannelLease lease(usb);
                ASSERT_TRUE(lease.opened());
                for (int i = 0; i < kRounds; ++i) {
                    std::uint8_t byte = 0;
                    const auto before = usb.failureCount();
                    if (!usb.controlTransfer(proto::kVendorIn, kCases[k].request, 0, 0x40,
                                             std::span<std::uint8_t>(&byte, 1))) {
                        ++failed[k];
                        const bool own = usb.failureCount() == before + 1 && usb.lastFailure() &&
                                         kCases[k].cause &&
                                         usb.lastFailure()->cause == *kCases[k].cause;
                        wrong[k] += own ? 0 : 1;
                    }
                }
            });
        }
    }
    for (std::size_t k = 0; k < devices.size(); ++k) {
        SCOPED_TRACE(kCases[k].name);
        EXPECT_EQ(wrong[k], 0);
        EXPECT_EQ(failed[k], kCases[k].cause ? kRounds : 0);
    }
}

// Lets a test choose how two threads' calls interleave: once armed, a call on a handle opened
// for `first` returns only after a call on another handle, made once the first call has been
// carried out, has returned in turn. Everything else passes through.
class InterleavingIo final : public test::PassThroughIo {
  public:
    using PassThroughIo::PassThroughIo;

    void arm(std::string first) {
        std::lock_guard lock(mutex_);
        first_ = std::move(first);
    }
    platform::OpenResult open(const std::string& path) override {
        auto opened = PassThroughIo::open(path);
        std::lock_guard lock(mutex_);
        if (opened && !first_.empty() && path == first_) {
            firstHandles_.push_back(*opened);
        }
        return opened;
    }
    platform::IoResult ioControl(platform::DeviceHandle handle, std::uint32_t code,
                                 std::span<const std::uint8_t> input,
                                 std::span<std::uint8_t> output) override {
        std::unique_lock lock(mutex_);
        if (first_.empty()) {
            lock.unlock();
            return PassThroughIo::ioControl(handle, code, input, output);
        }
        const bool first =
            std::find(firstHandles_.begin(), firstHandles_.end(), handle) != firstHandles_.end();
        if (!first) {
            changed_.wait(lock, [&] { return firstCarriedOut_; });
        }
        lock.unlock();
        auto result = PassThroughIo::ioControl(handle, code, input, output);
        lock.lock();
        if (first) {
            firstCarriedOut_ = true;
            changed_.notify_all();
            changed_.wait(lock, [&] { return otherReturned_; });
        } else {
            otherReturned_ = true;
            changed_.notify_all();
        }
        return result;
    }

  private:
    std::string first_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<platform::DeviceHandle> firstHandles_;
    bool firstCarriedOut_ = false;
    bool otherReturned_ = false;
};

// The moment that mixed causes up: one thread's transfer has failed, another thread's fails
// with another cause before the first has learnt why. The first still gets its own cause.
TEST_F(SharedBackend, AFailureIsNeverTakenForTheCauseOfAnotherThreadsFailure) {
    const auto devices = plugCases();  // 0: lost on the bus, 1: stalled
    std::vector<std::unique_ptr<NorvaneUsb>> channels;
    std::vector<std::optional<ChannelLease>> leases(2);
    InterleavingIo io(backend);
    for (std::size_t k = 0; k < 2; ++k) {
        auto usb = std::make_unique<NorvaneUsb>(io);
        usb->setAccessPath(AccessPath::AudioDriver);
        usb->setMatchString("vid_2fc6&pid_f080");
        usb->selectPath(devices[k]->interfacePath());
        ASSERT_TRUE(usb->checkPresence());
        channels.push_back(std::move(usb));
    }
    for (std::size_t k = 0; k < 2; ++k) {
        static_cast<void>(channels[k]->findDevice());  // a probe's result does not matter here
    }
    io.arm(devices[0]->interfacePath());
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 0; k < 2; ++k) {
            threads.emplace_back([&, k] {
                leases[k].emplace(*channels[k]);
                std::uint8_t byte = 0;
                EXPECT_FALSE(channels[k]->controlTransfer(proto::kVendorIn, kCases[k].request, 0,
                                                          0x40, std::span<std::uint8_t>(&byte, 1)));
            });
        }
    }
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(kCases[k].name);
        ASSERT_TRUE(channels[k]->lastFailure());
        EXPECT_EQ(channels[k]->lastFailure()->cause, *kCases[k].cause);
    }
    leases.clear();
}

// The tracing backend in front of a shared backend: each trace names the device of its call
// and carries its cause, and none is lost (the sink is called one trace at a time).
TEST_F(SharedBackend, EveryTraceNamesItsCallsDeviceAndCause) {
    const auto devices = plugCases();
    std::vector<platform::IoTrace> traces;  // no lock of its own: the tracer calls it in turn
    platform::TracingDeviceIo tracer(backend,
                                     [&](const platform::IoTrace& t) { traces.push_back(t); });
    {
        std::vector<std::jthread> threads;
        for (std::size_t k = 0; k < devices.size(); ++k) {
            threads.emplace_back([&, k] {
                const auto opened = tracer.open(devices[k]->interfacePath());
                ASSERT_TRUE(opened.ok());
                for (int i = 0; i < kRounds / 4; ++i) {
                    Bytes data(1, 0);
                    const auto record =
                        sim::testing::ksRecord(true, kCases[k].request, 0, 0x40, data);
                    static_cast<void>(  // its result is looked at in the trace
                        tracer.ioControl(*opened, proto::kIoctlKsProperty, record, data));
                }
                tracer.close(*opened);
            });
        }
    }
    ASSERT_EQ(traces.size(), devices.size() * (kRounds / 4));
    std::map<std::string, std::size_t> caseOfPath;
    for (std::size_t k = 0; k < devices.size(); ++k) {
        caseOfPath[devices[k]->interfacePath()] = k;
    }
    int wrong = 0;
    for (const auto& t : traces) {
        const auto k = caseOfPath.at(t.devicePath);
        const bool own = kCases[k].cause ? !t.ok && t.failure == *kCases[k].cause : t.ok;
        wrong += own ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);
}

// A device unplugged and plugged again by another thread while transfers run on it: a
// transfer either reaches the chip whole or fails as the device gone, never anything else.
TEST_F(SharedBackend, AnUnplugOnAnotherThreadFailsTransfersOnlyAsTheDeviceGone) {
    auto config = audioConfig();
    config.faults.busTime = {};
    auto& device = backend.plug(config);
    std::atomic<bool> done{false};
    int wrong = 0;
    int gone = 0;
    std::jthread driver([&] {
        for (int i = 0; i < kRounds; ++i) {
            const auto opened = backend.open(device.interfacePath());
            if (!opened) {
                wrong += opened.failure() == IoFailure::DeviceGone ? 0 : 1;
                continue;
            }
            Bytes data(1, 0);
            const auto record = sim::testing::ksRecord(true, proto::kRegisterRead, 0, 0x40, data);
            const auto result = backend.ioControl(*opened, proto::kIoctlKsProperty, record, data);
            if (!result) {
                ++gone;
                wrong += result.failure() == IoFailure::DeviceGone ? 0 : 1;
            }
            backend.close(*opened);
        }
        done = true;
    });
    int cycles = 0;
    while (!done) {
        backend.unplug(device);
        backend.replug(device);
        ++cycles;
    }
    driver.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(cycles, 0);
    EXPECT_EQ(backend.malformedRecords(), 0u);
    EXPECT_EQ(backend.openHandleCount(), 0u);
}

// Two hosts on one device from two threads: the chip serialises their requests.
TEST_F(SharedBackend, ConcurrentHostsOnOneDeviceAreSerialised) {
    auto& dev = backend.plug(audioConfig());
    auto worker = [&](std::uint8_t reg) {
        Host host(backend, dev);
        for (int i = 0; i < kRounds; ++i) {
            host.writeReg(reg, static_cast<std::uint8_t>(i));
            host.readReg(reg);
        }
    };
    std::thread t1(worker, 0x40);
    std::thread t2(worker, 0x41);
    t1.join();
    t2.join();
    EXPECT_EQ(dev.transfers(), 4u * kRounds);
    EXPECT_EQ(dev.chip().peekRegister(0, 0x40), static_cast<std::uint8_t>(kRounds - 1));
    EXPECT_EQ(backend.malformedRecords(), 0u);
}

std::vector<std::string> pluggedPorts(sim::SimBackend& backend) {
    std::vector<std::string> ports;
    const auto entries = backend.enumerate(proto::kAudioInterfaceGuid);
    for (const auto& entry : entries.value_or(std::vector<platform::InterfaceEntry>{})) {
        ports.push_back(entry.port);
    }
    return ports;
}

// Workers on times of their own: a device arrives when the bus's time reaches its moment,
// and the bus is as far as the slowest worker, whichever thread looks.
TEST_F(SharedBackend, ThePlugPlanFollowsTheSlowestWorkersTime) {
    for (int k = 0; k < 3; ++k) {
        auto config = audioConfig();
        config.faults.busTime = {};
        backend.plug(config);
    }
    backend.setPlugPlan(sim::parsePlugPlan("0:+1,0:+2,5:+3", 3));
    test::Latch started(2);
    test::Latch fastAhead(1);
    test::Latch slowAtFive(1);
    test::Latch fastLooked(1);
    std::vector<std::string> fastSawAhead;
    std::vector<std::string> fastSawLater;
    std::jthread fast([&] {
        const platform::OwnTime own(clock);
        started.arrive_and_wait();
        clock.sleepFor(10s);  // far ahead of the other worker
        fastSawAhead = pluggedPorts(backend);
        fastAhead.count_down();
        slowAtFive.wait();
        fastSawLater = pluggedPorts(backend);
        fastLooked.count_down();
    });
    std::jthread slow([&] {
        const platform::OwnTime own(clock);
        started.arrive_and_wait();
        clock.sleepFor(1s);
        fastAhead.wait();
        clock.sleepFor(4s);
        slowAtFive.count_down();
        fastLooked.wait();
    });
    fast.join();
    slow.join();
    // at 10 s of its own the fast worker still saw the bus at 1 s: device 3 not yet there
    EXPECT_EQ(fastSawAhead, (std::vector<std::string>{"1-1", "1-2"}));
    EXPECT_EQ(fastSawLater, (std::vector<std::string>{"1-1", "1-2", "1-3"}));
    EXPECT_EQ(clock.sharedNow(), 10s);
}

// A plan's departure while a device's update runs on its worker's own time: the device
// leaves when that time reaches the moment, at its next call.
TEST_F(SharedBackend, ADeviceLeavesAtItsMomentOfTheWorkersOwnTime) {
    auto config = audioConfig();
    config.faults.busTime = 1ms;
    auto& device = backend.plug(config);
    backend.setPlugPlan(sim::parsePlugPlan("0:+1,2:-1", 1));
    platform::Clock::Duration failedAt{};
    std::optional<IoFailure> cause;
    std::jthread worker([&] {
        const platform::OwnTime own(clock);
        Host host(backend, device);
        for (int i = 0; i < 5000; ++i) {
            Bytes data(1, 0);
            const auto result = host.call(proto::kVendorIn, proto::kRegisterRead, 0, 0x40, data);
            if (!result) {
                failedAt = clock.now();
                cause = result.failure();
                return;
            }
        }
    });
    worker.join();
    ASSERT_TRUE(cause.has_value()) << "the device never left";
    EXPECT_EQ(*cause, IoFailure::DeviceGone);
    EXPECT_EQ(failedAt, 2s);  // 2000 transfers of 1 ms each, then the first one met the departure
}

}  // namespace
}  // namespace norvane
