// Parameters made on first use through the driver's drvUserCreate, and the enumeration
// interface, from the khost client calls, the enum subscriptions and the shell.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "epicsExport.h"
#include "iocsh.h"
#include "khostParams.h"
#include "khostPort.h"
#include "shellFixture.h"
#include "testDrivers.h"


namespace {

// One enum read with everything it hands back. The three vectors run in parallel, so entry k is
// strings[k] with values[k] and severities[k].
struct EnumRead {
    asynStatus status;
    std::vector<std::string> strings;
    std::vector<int> values, severities;
    std::string message;
};

// The vectors start empty, so whatever a test finds in them came from this one call. A maxEntries
// below the default shows how a list is cut short, and 0 how the read is refused.
EnumRead readEnum(const char *port, const char *drvInfo, size_t maxEntries = khost::enumMaxStates)
{
    EnumRead r;
    r.status = khost::portReadEnum(port, drvInfo, &r.strings, &r.values, &r.severities, &r.message, maxEntries);
    return r;
}

TEST(OnDemand, ClientsResolveEachNameOnceOnTheirThreadWithThePortLockHeld)
{
    OnDemandPort port("OD1", true);
    // Taken after construction, so the driver's own parameters are counted and the nth name made
    // later gets index before + n - 1.
    const int before = port.getNumParams();
    std::string message;
    EXPECT_EQ(asynSuccess, khost::portWriteInt32("OD1", "DYN_A", 5, &message)) << message;
    epicsInt32 i = 0;
    EXPECT_EQ(asynSuccess, khost::portReadInt32("OD1", "DYN_A", &i));
    EXPECT_EQ(5, i);
    EXPECT_EQ(asynSuccess, khost::portWriteOctet("OD1", "DYN_S_LABEL", "left", &message)) << message;
    std::string text;
    EXPECT_EQ(asynSuccess, khost::portReadOctet("OD1", "DYN_S_LABEL", &text));
    EXPECT_EQ("left", text);
    int index = -1;
    EXPECT_EQ(asynSuccess, khost::portFindParam("OD1", "DYN_B", &index));
    // DYN_A took index before and DYN_S_LABEL before + 1, so the third new name lands on before +
    // 2. The reads in between reuse names and take no index.
    EXPECT_EQ(before + 2, index);
    EXPECT_EQ(asynSuccess, khost::portFindParam("OD1", "COUNT", &index));
    EXPECT_EQ(port.countParam, index);

    EXPECT_EQ(before + 3, port.getNumParams());
    EXPECT_EQ(3, port.creates.load());
    EXPECT_EQ(0, port.failedCreates.load());
    asynParamType type = asynParamNotDefined;
    // Index before + 1 is DYN_S_LABEL, which must have been made as an octet for the text write
    // above to fit it.
    port.getParamType(before + 1, &type);
    EXPECT_EQ(asynParamOctet, type);
    std::lock_guard<std::mutex> guard(port.seenMutex);
    EXPECT_EQ(0, port.resolvedUnlocked);
    // Four different names were used: DYN_A, DYN_S_LABEL, DYN_B and COUNT. COUNT goes through
    // drvUserCreate although it already exists, which is why there are four resolutions but three
    // creates. Reading DYN_A and DYN_S_LABEL back must not add a fifth.
    ASSERT_EQ(4u, port.resolverThreads.size()) << "each name goes through drvUserCreate once";
    for (pthread_t t : port.resolverThreads)
        EXPECT_TRUE(pthread_equal(t, pthread_self())) << "resolved on the port thread, behind the queue";
}

// As a record connects at start-up before its port does: the name exists, the request waits.
TEST(OnDemand, ANameIsMadeWhileThePortIsDisconnectedAndServedOnceConnected)
{
    // The third argument, 0, leaves the port disconnected until portConnect is called below.
    OnDemandPort port("OD2", true, 0);
    std::string message;
    // The write fails, but resolving the name comes before the connection matters, so findParam on
    // the driver then succeeds.
    EXPECT_EQ(asynDisconnected, khost::portWriteInt32("OD2", "DYN_EARLY", 1, &message));
    int index;
    EXPECT_EQ(asynSuccess, port.findParam("DYN_EARLY", &index));
    ASSERT_EQ(asynSuccess, khost::portConnect("OD2"));
    EXPECT_EQ(asynSuccess, khost::portWriteInt32("OD2", "DYN_EARLY", 2, &message)) << message;
    // The second write found the parameter left by the first, failed one; a second create would
    // mean the name had been lost in between.
    EXPECT_EQ(1, port.creates.load());
}

// One name is plainly unknown, the other is declined by the driver with a reason added. Either
// text must reach the caller word for word, whether the name came in by a write, a find or an enum
// read.
TEST(OnDemand, UnknownNamesKeepTheirMessageAndMakeNothing)
{
    OnDemandPort port("OD3", true);
    const int before = port.getNumParams();
    struct Case {
        const char *drvInfo;
        const char *message;
    };
    const Case cases[] = {
        {"NOPE", "port OD3 has no parameter NOPE"},
        {"DYN_GONE", "port OD3 has no parameter DYN_GONE: the camera has no feature GONE"},
    };
    for (const Case &c : cases) {
        std::string message;
        EXPECT_EQ(asynError, khost::portWriteInt32("OD3", c.drvInfo, 1, &message));
        EXPECT_EQ(c.message, message);
        // A sentinel no lookup returns: finding -7 again afterwards shows that a failed find
        // leaves the caller's index alone.
        int index = -7;
        EXPECT_EQ(asynError, khost::portFindParam("OD3", c.drvInfo, &index, &message));
        EXPECT_EQ(c.message, message);
        EXPECT_EQ(-7, index);
        // The name is resolved before the strings are asked for, so the refusal is the same one
        // and the driver's enum read is never entered, as the zero enumReads at the end confirms.
        EnumRead r = readEnum("OD3", c.drvInfo);
        EXPECT_EQ(asynError, r.status);
        EXPECT_EQ(c.message, r.message);
    }
    std::string message;
    EXPECT_EQ(asynError, khost::portFindParam("NOPORT", "DYN_A", nullptr, &message));
    EXPECT_EQ("no port named NOPORT", message);
    EXPECT_EQ(before, port.getNumParams());
    EXPECT_EQ(0, port.enumReads.load());
}

TEST(OnDemandEnum, StringsAreReadAsAnMbbiReadsThem)
{
    OnDemandPort port("OD4", true);
    // The values have a gap: Checkerboard is third in the list but stands for 3, not 2. Code must
    // therefore take the number from values and not from the position.
    EnumRead mode = readEnum("OD4", "MODE");
    ASSERT_EQ(asynSuccess, mode.status) << mode.message;
    EXPECT_EQ((std::vector<std::string>{"Off", "Slow", "Checkerboard"}), mode.strings);
    EXPECT_EQ((std::vector<int>{0, 1, 3}), mode.values);
    EXPECT_EQ((std::vector<int>{0, 0, 1}), mode.severities);

    // Reaching the limit is not an error: the first two entries come back with success.
    EnumRead two = readEnum("OD4", "MODE", 2);
    EXPECT_EQ(asynSuccess, two.status);
    EXPECT_EQ((std::vector<std::string>{"Off", "Slow"}), two.strings);

    EnumRead made = readEnum("OD4", "DYN_E_PATTERN");
    EXPECT_EQ(asynSuccess, made.status) << made.message;
    EXPECT_EQ(3u, made.strings.size());

    // A parameter without strings gets the base's refusal, and nothing is left in the vectors.
    std::vector<std::string> strings{"stale"};
    std::vector<int> values{9};
    std::string message;
    // COUNT exists, so unlike an unknown name it resolves, and the refusal comes from the read
    // itself.
    EXPECT_EQ(asynError, khost::portReadEnum("OD4", "COUNT", &strings, &values, nullptr, &message));
    EXPECT_NE(std::string::npos, message.find("has no enumeration strings")) << message;
    EXPECT_TRUE(strings.empty());
    EXPECT_TRUE(values.empty());

    // Room for no entries is an error with a message, not a successful empty list.
    EnumRead none = readEnum("OD4", "MODE", 0);
    EXPECT_EQ(asynError, none.status);
    EXPECT_FALSE(none.message.empty());
}

TEST(OnDemandEnum, APortWithoutTheEnumMaskRefusesEnumReadsAndSubscriptions)
{
    OnDemandPort port("OD5", false);
    const int before = port.getNumParams();
    // MODE exists already, while DYN_E_NEW would be made by resolving it. The interface has to be
    // looked for before the name, or a refused read would leave a new parameter behind.
    for (const char *drvInfo : {"MODE", "DYN_E_NEW"}) {
        EnumRead r = readEnum("OD5", drvInfo);
        EXPECT_EQ(asynError, r.status) << drvInfo;
        EXPECT_EQ("port OD5 has no asynEnum interface", r.message);
        EXPECT_TRUE(r.strings.empty());
    }
    EXPECT_EQ(before, port.getNumParams()) << "an enum read on a port without the interface made a parameter";
    EXPECT_EQ(0, port.enumReads.load());
    // A refused subscription shows as a null handle, so callers have to test what they get back.
    EXPECT_EQ(nullptr, khost::subscribeEnum(&port, port.modeParam, [](int, const std::vector<std::string> &,
                                                                        const std::vector<int> &,
                                                                        const std::vector<int> &) {}));
}

TEST(OnDemandEnum, NewStringsReachTheSubscribersOfTheirReasonOnly)
{
    OnDemandPort port("OD6", true);
    int dynamic = -1;
    ASSERT_EQ(asynSuccess, khost::portFindParam("OD6", "DYN_E_GAIN", &dynamic));
    // The reason is the one captured at subscription, as the callback itself receives only an
    // address. It tells which of the three subscriptions fired.
    struct Seen {
        int reason, addr;
        std::vector<std::string> strings;
        std::vector<int> values, severities;
        pthread_t thread;
    };
    std::vector<Seen> seen; // written on this thread, inside changeEntries
    // Copies reason into the callback, since this parameter is gone by the time the callback runs,
    // but refers to seen. That vector is declared before the handles, so it is destroyed after
    // them.
    auto subscriber = [&](int reason) {
        return khost::subscribeEnum(&port, reason,
                                    [&seen, reason](int addr, const std::vector<std::string> &s,
                                                    const std::vector<int> &v, const std::vector<int> &sev) {
                                        seen.push_back({reason, addr, s, v, sev, pthread_self()});
                                    });
    };
    auto modeSub = subscriber(port.modeParam);
    auto dynSub = subscriber(dynamic);
    auto countSub = subscriber(port.countParam);
    ASSERT_TRUE(modeSub && dynSub && countSub);

    port.changeEntries({{"Low", 0, 0}, {"High", 1, 2}}, port.modeParam);
    port.changeEntries({{"x1", 1, 0}}, dynamic);
    // Two changes with three subscribers give two records: each change reaches its own reason, and
    // COUNT's subscriber hears nothing.
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(port.modeParam, seen[0].reason);
    EXPECT_EQ(0, seen[0].addr);
    EXPECT_EQ((std::vector<std::string>{"Low", "High"}), seen[0].strings);
    EXPECT_EQ((std::vector<int>{0, 1}), seen[0].values);
    EXPECT_EQ((std::vector<int>{0, 2}), seen[0].severities);
    EXPECT_TRUE(pthread_equal(pthread_self(), seen[0].thread));
    EXPECT_EQ(dynamic, seen[1].reason);
    EXPECT_EQ((std::vector<std::string>{"x1"}), seen[1].strings);

    // Dropping the handle ends the subscription, so the next change of MODE leaves the count at
    // two.
    modeSub.reset();
    port.changeEntries({{"Off", 0, 0}}, port.modeParam);
    EXPECT_EQ(2u, seen.size());

    // The contents do not matter here: 9999 is no parameter of the port and 1 no address of it,
    // and either call is refused for its index.
    char *strings[] = {nullptr};
    int values[] = {0}, severities[] = {0};
    EXPECT_EQ(asynParamBadIndex, port.doCallbacksEnum(strings, values, severities, 1, 9999, 0));
    EXPECT_EQ(asynParamBadIndex, port.doCallbacksEnum(strings, values, severities, 1, port.modeParam, 1));
}

// Two ports that differ in the enum interface, so that the same command can be compared with and
// without entry names.
class OnDemandShell : public AsynShellTest {
protected:
    OnDemandPort port{"ODSH", true};
    OnDemandPort plain{"ODPL", false};
};

// The lines run in order on the same ports and build on each other: after "Fast" is refused, the
// next paramGet must still show 1 (Slow).
TEST_F(OnDemandShell, ParamSetAndGetMakeNamesAndShowEntryNames)
{
    struct Case {
        const char *line;
        const char *printed;
    };
    // An entry name is stored as its value, so Slow becomes 1. A number needs no entry: 2 is
    // accepted for MODE and printed bare, without a name in brackets. Reading DYN_FRESH makes the
    // parameter but gives it no value. On ODPL there are no entries to consult, so 3 is printed
    // without a name and "Slow" is refused with the shorter message.
    const Case cases[] = {
        {"paramSet ODSH DYN_NEW 5", ""},
        {"paramGet ODSH DYN_NEW", "DYN_NEW = 5\n"},
        {"paramGet ODSH DYN_FRESH", "DYN_FRESH is undefined (no value set yet)\n"},
        {"paramSet ODSH DYN_S_NOTE \"two words\"", ""},
        {"paramGet ODSH DYN_S_NOTE", "DYN_S_NOTE = \"two words\"\n"},
        {"paramWait ODSH DYN_W 0 0", "paramWait: timeout, DYN_W = (undefined)\n"},
        {"paramSet ODSH MODE 3", ""},
        {"paramGet ODSH MODE", "MODE = 3 (Checkerboard)\n"},
        {"paramSet ODSH MODE Slow", ""},
        {"paramGet ODSH MODE", "MODE = 1 (Slow)\n"},
        {"paramSet ODSH MODE Fast", "paramSet: \"Fast\" is not an int32 value or an entry of MODE (Off, Slow, Checkerboard)\n"},
        {"paramGet ODSH MODE", "MODE = 1 (Slow)\n"},
        {"paramSet ODSH MODE 2", ""},
        {"paramGet ODSH MODE", "MODE = 2\n"},
        {"paramSet ODSH DYN_E_LEVEL Checkerboard", ""},
        {"paramGet ODSH DYN_E_LEVEL", "DYN_E_LEVEL = 3 (Checkerboard)\n"},
        {"paramSet ODSH COUNT 4", ""},
        {"paramGet ODSH COUNT", "COUNT = 4\n"},
        {"paramSet ODSH COUNT four", "paramSet: \"four\" is not an int32 value for COUNT\n"},
        {"paramGet ODSH NOPE", "paramGet: port ODSH has no parameter NOPE\n"},
        {"paramSet ODSH DYN_GONE 1", "paramSet: port ODSH has no parameter DYN_GONE: the camera has no feature GONE\n"},
        {"paramSet ODPL MODE 3", ""},
        {"paramGet ODPL MODE", "MODE = 3\n"},
        {"paramSet ODPL MODE Slow", "paramSet: \"Slow\" is not an int32 value for MODE\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.printed, run(c.line)) << c.line;
    EXPECT_EQ(1, port.octetWrites.load()) << "an octet is written through writeOctet";
    EXPECT_EQ(0, plain.enumReads.load());

    // The parameter library belongs to the port, so a change from outside the driver's methods is
    // made under the port lock.
    port.lock();
    port.setParamStatus(port.modeParam, asynDisconnected);
    port.unlock();
    // Writing a value does not reset the parameter's status, so the get shows the new value and
    // its entry name followed by the status still in force.
    run("paramSet ODSH MODE 0");
    EXPECT_EQ("MODE = 0 (Off), status 4 (disconnected)\n", run("paramGet ODSH MODE"));
}

// Without the port lock around drvUserCreate two clients could both miss the name and the
// second createParam would fail; enum reads meanwhile see one set of entries or the other.
TEST(OnDemandThreads, ClientsNamingTheSameNewParameterAtOnceMakeItOnce)
{
    OnDemandPort port("ODTH", true);
    const int before = port.getNumParams();
    // Copied before any thread starts, because changeEntries below replaces the port's entries.
    const std::vector<OnDemandPort::Entry> first = port.entries, second = {{"A", 5, 0}, {"B", 6, 0}};
    const int nThreads = 8, rounds = 20;
    // One slot for each thread, sized in advance, so the threads can store their results without a
    // lock.
    std::vector<asynStatus> worst(nThreads, asynSuccess);
    std::vector<std::thread> threads;
    for (int t = 0; t < nThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                // In each round all eight threads race for one shared name, and each also makes a
                // name of its own, so creates of different names interleave too.
                std::string own = "DYN_T" + std::to_string(t) + "_" + std::to_string(r);
                for (const std::string &name : {std::string("DYN_SHARED_") + std::to_string(r), own}) {
                    asynStatus status = khost::portWriteInt32("ODTH", name.c_str(), r);
                    // Successes are not stored, so a single failure is not overwritten by a later
                    // good write.
                    if (status != asynSuccess)
                        worst[t] = status;
                }
            }
        });
    int inconsistent = 0;
    std::thread reader([&] {
        for (int r = 0; r < rounds * 4; ++r) {
            EnumRead e = readEnum("ODTH", "MODE");
            std::vector<std::string> a{"Off", "Slow", "Checkerboard"}, b{"A", "B"};
            // A list mixing old and new entries matches neither vector and is counted; the counter
            // is read after the join.
            if (e.status != asynSuccess || (e.strings != a && e.strings != b))
                ++inconsistent;
        }
    });
    // Needs no atomic, since the callback runs on this thread inside changeEntries.
    int changes = 0;
    auto sub = khost::subscribeEnum(&port, port.modeParam,
                                    [&](int, const std::vector<std::string> &, const std::vector<int> &,
                                        const std::vector<int> &) { ++changes; });
    for (int r = 0; r < rounds * 2; ++r)
        port.changeEntries(r % 2 ? first : second, port.modeParam);
    for (auto &t : threads)
        t.join();
    reader.join();
    for (int t = 0; t < nThreads; ++t)
        EXPECT_EQ(asynSuccess, worst[t]) << "thread " << t;
    // With 20 rounds and 8 threads that is 20 shared names plus 160 own ones, 180 new parameters
    // in all.
    EXPECT_EQ(before + rounds + nThreads * rounds, port.getNumParams());
    EXPECT_EQ(0, port.failedCreates.load());
    EXPECT_EQ(0, inconsistent);
    EXPECT_EQ(rounds * 2, changes);
}

} // namespace
