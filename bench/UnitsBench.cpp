// The bridge with many units: 20 and 100 simulated units (on addresses
// 127.0.1.1 and up, port 10001) at the default INTERVAL of 10 ms, and 100
// at the console's INTERVAL of 1 ms, measured from outside: the bridge's
// CPU and resident memory, each unit's exchanges as the unit counts them,
// and how soon a change at a unit reaches an MQTT subscriber and the page's
// event stream. With KDT_BASELINE_BRIDGE naming another build of the bridge
// (today's tree), each figure is measured for both, in turns, and today's
// is printed beside. One line per figure with its goal; exits 0 only when
// every goal is met. Last, the bridge's session with one unit stopped at
// every pace and whatever the unit does.
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "BridgeProcess.h"
#include "Broker.h"
#include "HttpPeer.h"
#include "Loopback.h"
#include "MqttProbe.h"
#include "ProcessFigures.h"
#include "Report.h"
#include "SimUnit.h"
#include "UnitThread.h"
#include "sessions/UnitSession.h"

namespace {

using bench::Format;
using bench::Percentile;
using bench::Report;
using Clock = std::chrono::steady_clock;
using Units = std::vector<std::unique_ptr<sim::SimUnit>>;
using Some = std::span<const std::unique_ptr<sim::SimUnit>>;

constexpr int kUnitPort = 10001;
constexpr double kWindowSeconds = 10;
constexpr int kChanges = 100;
constexpr int kWaitMs = 2000;  // a change not shown by then is not shown

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string AddressOf(int index) {
  return "127.0.1." + std::to_string(index + 1);
}

Units StartUnits(int count) {
  Units units;
  for (int i = 0; i < count; ++i) {
    sim::SimOptions options;
    options.address = AddressOf(i);
    options.port = kUnitPort;
    options.recordFrames = true;
    auto unit = std::make_unique<sim::SimUnit>(options);
    std::string error;
    if (!unit->Start(error)) {
      std::fprintf(stderr, "%s: %s\n", options.address.c_str(), error.c_str());
      std::exit(2);
    }
    units.push_back(std::move(unit));
  }
  return units;
}

std::string UnitSections(int count, int intervalMs) {
  std::string config;
  for (int i = 0; i < count; ++i) {
    config += "[UNIT u" + std::to_string(i) + "]\nADDR=" + AddressOf(i) +
              "\nINTERVAL=" + std::to_string(intervalMs) + "\n";
  }
  return config;
}

std::vector<std::size_t> FrameCounts(Some units) {
  std::vector<std::size_t> counts;
  for (const auto& unit : units) counts.push_back(unit->Frames().size());
  return counts;
}

// Until every unit has had frames for a second: all connected, past their
// start.
void WaitUntilAllPolled(Some units) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  for (const auto& unit : units) {
    while (unit->Frames().empty() && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
}

// What a bridge does with the units over the window: its CPU as a share of
// one core, its resident memory, each unit's exchanges a second.
struct Window {
  double cpuShare = 0;
  double unitsCpuShare = 0;  // the simulated units', in this process
  double residentMib = 0;
  std::vector<double> rates;
};

Window Measure(Some units, pid_t bridge) {
  const std::vector<std::size_t> before = FrameCounts(units);
  const double cpuBefore = bench::CpuSecondsOf(bridge);
  const double unitsCpuBefore = bench::CpuSecondsOf(getpid());
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kWindowSeconds));
  const double seconds = SecondsSince(start);
  Window window;
  window.cpuShare = (bench::CpuSecondsOf(bridge) - cpuBefore) / seconds;
  window.unitsCpuShare = (bench::CpuSecondsOf(getpid()) - unitsCpuBefore) / seconds;
  window.residentMib = double(bench::ResidentKb(bridge)) / 1024;
  const std::vector<std::size_t> after = FrameCounts(units);
  for (std::size_t i = 0; i < units.size(); ++i) {
    window.rates.push_back(double(after[i] - before[i]) / seconds);
  }
  return window;
}

Window RunBridge(Some units, int intervalMs, const std::string& program) {
  bench::BridgeProcess bridge(UnitSections(int(units.size()), intervalMs), program);
  WaitUntilAllPolled(units);
  return Measure(units, bridge.Pid());
}

// Changes at units picked at random, one after another: how soon each
// reached the subscriber's state message and the page's stream (ms).
struct Latencies {
  std::vector<double> mqtt, page;
};

Latencies ChangesAtUnits(Some units, const std::string& program) {
  testsupport::Broker broker;
  const int pagePort = testsupport::FreeLoopbackPort();
  bench::BridgeProcess bridge(
      UnitSections(int(units.size()), 10) + "[MQTT]\nPORT=" + std::to_string(broker.Port()) +
          "\nDISCOVERY=\n[HTTP]\nLISTEN=127.0.0.1:" + std::to_string(pagePort) + "\n",
      program);
  testsupport::MqttProbe subscriber(broker.Port());
  subscriber.Connected();
  subscriber.Subscribe("kdt212/+/state");
  WaitUntilAllPolled(units);
  testsupport::HttpPeer stream(pagePort);
  if (stream.Exchange(testsupport::HttpRequestText("GET", "/api/events")).status != 200) {
    std::fprintf(stderr, "the page's event stream did not open\n");
    std::exit(2);
  }
  std::mt19937 random(212);
  std::vector<int> inputs(units.size(), 1);
  Latencies latencies;
  for (int i = 0; i < kChanges; ++i) {
    const std::size_t u = random() % units.size();
    inputs[u] = inputs[u] == 1 ? 2 : 1;
    const std::string shows = "\"relay\":\"C\",\"number\":1,\"input\":" + std::to_string(inputs[u]);
    const std::string id = "\"id\":\"u" + std::to_string(u) + "\"";
    subscriber.Forget();
    // What earlier changes left on the stream is not this change's.
    while (!stream.NextEvent(0).empty()) continue;
    const auto changed = Clock::now();
    units[u]->SetInput(1, std::uint8_t(inputs[u]));
    // The stream's events are timed as they are read, so the stream comes
    // first; the subscriber times its messages as they come.
    const auto until = changed + std::chrono::milliseconds(kWaitMs);
    for (std::string event; !(event = stream.NextEvent(testsupport::MsLeft(until))).empty();) {
      if (event.find(id) == std::string::npos) continue;
      latencies.page.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
      break;
    }
    testsupport::Received seen;
    if (subscriber.WaitUntil(
            [&](const std::vector<testsupport::Received>& messages) {
              for (const auto& m : messages) {
                if (m.topic == "kdt212/u" + std::to_string(u) + "/state" &&
                    m.payload.find(shows) != std::string::npos) {
                  seen = m;
                  return true;
                }
              }
              return false;
            },
            kWaitMs)) {
      latencies.mqtt.push_back(
          std::chrono::duration<double, std::milli>(seen.at - changed).count());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + i % 7));  // off the poll's beat
  }
  return latencies;
}

// The console's own session alone with one unit at INTERVAL=1: its
// exchanges a second, as the unit counts them.
double ConsoleSessionRate(Some units) {
  kdt::TQmObject session;
  session.Start(AddressOf(0), kUnitPort, 1);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::size_t before = units[0]->Frames().size();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kWindowSeconds / 2));
  const double rate = double(units[0]->Frames().size() - before) / SecondsSince(start);
  session.Stop();
  return rate;
}

// The bridge's session with `unit` (the one at AddressOf(0)), in-process:
// the longest Stop over every pace from 1 ms to a minute and a unit that
// answers, falls silent or stalls inside a reply.
double WorstBridgeStopMs(sim::SimUnit& unit) {
  const sim::Fault faults[] = {sim::Fault::kNone, sim::Fault::kSilent, sim::Fault::kPartial};
  double worst = 0;
  for (const std::uint32_t intervalMs : {1u, 10u, 60000u}) {
    for (const sim::Fault fault : faults) {
      bridge::UnitSession session;
      bool connected = false;
      session.OnConnect.Assign([&](bridge::UnitSession*, bool up) { connected = up; });
      session.Start(AddressOf(0), kUnitPort, intervalMs);
      while (!connected) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
      unit.SetFault(fault, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a wait under way
      const auto start = Clock::now();
      session.Stop();
      worst = std::max(worst, SecondsSince(start) * 1000);
      unit.SetFault(sim::Fault::kNone, 0);
    }
  }
  return worst;
}

double Min(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// "12.3", or "12.3 (today 45.6)" where today's tree was measured too.
std::string Beside(const char* format, const std::vector<double>& values) {
  std::string text = Format(format, values[0]);
  if (values.size() > 1) text += " (today " + Format(format, values[1]) + ")";
  return text;
}

template <typename Figure, typename Of>
std::vector<double> Each(const std::vector<Figure>& figures, Of of) {
  std::vector<double> values;
  for (const Figure& figure : figures) values.push_back(of(figure));
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  kdt::UnitThreadStartup();
  // This tree's bridge, then today's where given: each figure in turns.
  std::vector<std::string> programs{""};
  if (const char* baseline = std::getenv("KDT_BASELINE_BRIDGE"); baseline && *baseline) {
    programs.push_back(baseline);
  }
  const Units units = StartUnits(100);
  const Some all(units);
  bool allMet = true;

  std::vector<Window> twenty, hundred, fastest;
  for (const std::string& program : programs)
    twenty.push_back(RunBridge(all.first(20), 10, program));
  const std::vector<double> cpu20 = Each(twenty, [](const Window& w) { return w.cpuShare * 100; });
  allMet &= Report("20 units, INTERVAL=10: CPU of the bridge (% of a core)", Beside("%.1f", cpu20),
                   "<= 5", cpu20[0] <= 5);

  const double pace = RunBridge(all.first(1), 10, "").rates[0];  // one unit's, alone
  for (const std::string& program : programs) hundred.push_back(RunBridge(all, 10, program));
  const std::vector<double> cpu100 =
      Each(hundred, [](const Window& w) { return w.cpuShare * 100; });
  allMet &= Report("100 units, INTERVAL=10: CPU of the bridge (% of a core)",
                   Beside("%.1f", cpu100), "<= 25", cpu100[0] <= 25);
  const std::vector<double> memory = Each(hundred, [](const Window& w) { return w.residentMib; });
  allMet &= Report("  resident memory of the bridge (MiB)", Beside("%.1f", memory), "<= 64",
                   memory[0] <= 64);
  const std::vector<double> slowest =
      Each(hundred, [&](const Window& w) { return Min(w.rates) / pace * 100; });
  allMet &= Report("  the slowest unit's polls, % of one unit's alone",
                   Beside("%.1f", slowest) + Format(" of %.1f/s", pace), ">= 95", slowest[0] >= 95);

  std::vector<Latencies> changes;
  for (const std::string& program : programs) changes.push_back(ChangesAtUnits(all, program));
  const std::vector<double> mqtt =
      Each(changes, [](const Latencies& l) { return Percentile(l.mqtt, 0.99); });
  const std::vector<double> page =
      Each(changes, [](const Latencies& l) { return Percentile(l.page, 0.99); });
  allMet &= Report("  a change at a unit -> MQTT subscriber, p99 (ms)", Beside("%.1f", mqtt),
                   "<= 20", mqtt[0] <= 20 && changes[0].mqtt.size() == std::size_t(kChanges));
  allMet &= Report("  a change at a unit -> the page's stream, p99 (ms)", Beside("%.1f", page),
                   "<= 20", page[0] <= 20 && changes[0].page.size() == std::size_t(kChanges));

  const double console = ConsoleSessionRate(all);
  for (const std::string& program : programs) fastest.push_back(RunBridge(all, 1, program));
  const std::vector<double> least =
      Each(fastest, [&](const Window& w) { return Min(w.rates) / console; });
  allMet &=
      Report("100 units, INTERVAL=1: the slowest unit's rate / the console's alone",
             Beside("%.2f", least) + Format(" of %.0f/s", console), ">= 0.9", least[0] >= 0.9);
  const std::vector<double> cpu1 = Each(fastest, [](const Window& w) { return w.cpuShare * 100; });
  const std::vector<double> unitsCpu1 =
      Each(fastest, [](const Window& w) { return w.unitsCpuShare * 100; });
  const std::vector<double> total1 = Each(fastest, [](const Window& w) {
    double sum = 0;
    for (const double rate : w.rates) sum += rate;
    return sum;
  });
  // Where the limit is: the bridge and the 100 units share this machine's
  // cores.
  std::printf("  %% of a core: the bridge %s, the 100 simulated units %s; exchanges/s in all %s\n",
              Beside("%.0f", cpu1).c_str(), Beside("%.0f", unitsCpu1).c_str(),
              Beside("%.0f", total1).c_str());
  const double stopMs = WorstBridgeStopMs(*units[0]);
  allMet &= Report("a unit's session Stop, any INTERVAL and unit (worst, ms)",
                   Format("%.1f", stopMs), "<= 150", stopMs <= 150);
  kdt::UnitThreadShutdown();
  return allMet ? 0 : 1;
}
