// Parameter library: undefined values, type and index errors, changed marks, publication.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "khostParams.h"
#include "testDrivers.h"

namespace {

// One publication as the subscriber received it. The value is copied, because the callback gets it
// by reference and the tests look at it later.
struct Published {
    int index;
    int addr;
    khost::ParamValue value;
};

// Starts each test with a fresh port of two addresses and a subscriber that records what is
// published. The member order matters: sub is declared last and so destroyed first, while the
// vector its callback writes to and the port still exist.
class ParamLibraryTest : public ::testing::Test {
protected:
    RecordingPort port{"PARAMS", 0, 1, 2};
    std::vector<Published> seen;
    khost::ParamSubscriptionPtr sub = khost::subscribeParams(
        &port, [this](int index, int addr, const khost::ParamValue &v) { seen.push_back({index, addr, v}); });
};

TEST_F(ParamLibraryTest, ValuesAreUndefinedUntilSetAndGetLeavesOutputAlone)
{
    // Recognisable starting values: if a getter wrote anything while reporting asynParamUndefined,
    // the comparisons below would show it.
    epicsInt32 i = 1234;
    double d = 5.5;
    char s[8] = "keep";
    std::string str = "keep";
    EXPECT_EQ(asynParamUndefined, port.getIntegerParam(port.intParam, &i));
    EXPECT_EQ(asynParamUndefined, port.getDoubleParam(port.dblParam, &d));
    EXPECT_EQ(asynParamUndefined, port.getStringParam(port.strParam, sizeof s, s));
    EXPECT_EQ(asynParamUndefined, port.getStringParam(port.strParam, str));
    EXPECT_EQ(1234, i);
    EXPECT_EQ(5.5, d);
    EXPECT_STREQ("keep", s);
    EXPECT_EQ("keep", str);
    // Defined in one address's list only.
    ASSERT_EQ(asynSuccess, port.setIntegerParam(1, port.intParam, 7));
    // Each address has its own list of values, so the 7 stored at address 1 leaves the same index
    // undefined at address 0.
    EXPECT_EQ(asynParamUndefined, port.getIntegerParam(0, port.intParam, &i));
    EXPECT_EQ(asynSuccess, port.getIntegerParam(1, port.intParam, &i));
    EXPECT_EQ(7, i);
}

TEST_F(ParamLibraryTest, WrongTypeAndBadIndexAreRefusedWithoutChange)
{
    ASSERT_EQ(asynSuccess, port.setIntegerParam(port.intParam, 3));
    // Indexes start at 0, so the count itself is the first index past the end, the closest bad one
    // to try.
    const int nParams = port.getNumParams();
    struct Case {
        const char *what;
        asynStatus expected;
        // Run later, in the loop. The lambdas refer to the test's locals, which therefore have to
        // outlive the table.
        std::function<asynStatus()> call;
    };
    epicsInt32 i = 0;
    double d = 0;
    char s[4];
    std::vector<Case> cases = {
        {"set int on float64", asynParamWrongType, [&] { return port.setIntegerParam(port.dblParam, 1); }},
        {"set double on int32", asynParamWrongType, [&] { return port.setDoubleParam(port.intParam, 1.0); }},
        {"set string on int32", asynParamWrongType, [&] { return port.setStringParam(port.intParam, "x"); }},
        {"set int on pointer", asynParamWrongType, [&] { return port.setIntegerParam(port.ptrParam, 1); }},
        {"get double of int32", asynParamWrongType, [&] { return port.getDoubleParam(port.intParam, &d); }},
        {"get string of float64", asynParamWrongType, [&] { return port.getStringParam(port.dblParam, 4, s); }},
        {"negative index", asynParamBadIndex, [&] { return port.setIntegerParam(-1, 1); }},
        {"index past end", asynParamBadIndex, [&] { return port.getIntegerParam(nParams, &i); }},
        {"list past maxAddr", asynParamBadIndex, [&] { return port.setIntegerParam(2, port.intParam, 1); }},
        {"name of bad index", asynParamBadIndex, [&] { const char *n; return port.getParamName(nParams, &n); }},
        {"unknown name", asynParamNotFound, [&] { int x; return port.findParam("NOPE", &x); }},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.expected, c.call()) << c.what;
    // Several refused calls aimed at intParam with a wrong type or a bad list; the 3 stored at the
    // start must have survived them.
    ASSERT_EQ(asynSuccess, port.getIntegerParam(port.intParam, &i));
    EXPECT_EQ(3, i);
}

TEST_F(ParamLibraryTest, CreateGivesConsecutiveIndexesAndRefusesDuplicates)
{
    // The port creates these four in this order. Other tests lean on the numbers, for example
    // where an error message has to say "parameter 3" for the pointer.
    EXPECT_EQ(0, port.intParam);
    EXPECT_EQ(1, port.dblParam);
    EXPECT_EQ(2, port.strParam);
    EXPECT_EQ(3, port.ptrParam);
    int again = -1;
    // The duplicate is refused, yet the index of the existing parameter is still handed back, so
    // again changes from -1 to 1.
    EXPECT_EQ(asynParamAlreadyExists, port.createParam("DBL", asynParamFloat64, &again));
    EXPECT_EQ(port.dblParam, again);
    int next;
    EXPECT_EQ(asynSuccess, port.createParam("NEXT", asynParamInt32, &next));
    // The refused duplicate used up no index, so the next new name follows directly on the pointer
    // parameter's 3.
    EXPECT_EQ(4, next);
    const char *name = nullptr;
    ASSERT_EQ(asynSuccess, port.getParamName(next, &name));
    EXPECT_STREQ("NEXT", name);
    int found = -1;
    EXPECT_EQ(asynSuccess, port.findParam("STR", &found));
    EXPECT_EQ(port.strParam, found);
}

TEST_F(ParamLibraryTest, CallbacksPublishChangedParametersInTheOrderTheyChangedThenClearMarks)
{
    // Set out of index order: published in the order they were set.
    port.setStringParam(port.strParam, "abc");
    port.setIntegerParam(port.intParam, 42);
    port.setDoubleParam(port.dblParam, 2.5);
    ASSERT_EQ(asynSuccess, port.callParamCallbacks());
    // By index the parameters were set as 2, 0, 1, and that is the order expected here. The size
    // is asserted first because the checks below index into the vector.
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(port.strParam, seen[0].index);
    EXPECT_EQ("abc", seen[0].value.sval);
    EXPECT_EQ(port.intParam, seen[1].index);
    EXPECT_EQ(42, seen[1].value.ival);
    EXPECT_EQ(port.dblParam, seen[2].index);
    EXPECT_EQ(2.5, seen[2].value.dval);
    // The setters and callParamCallbacks work on address 0 when none is given.
    for (auto &p : seen) {
        EXPECT_EQ(0, p.addr);
        EXPECT_TRUE(p.value.defined);
    }

    seen.clear();
    // Nothing was set since the last call, so anything published now would come from a mark left
    // standing.
    port.callParamCallbacks();
    EXPECT_TRUE(seen.empty()) << "marks not cleared";

    // Storing the same value is no change; a different one is.
    port.setIntegerParam(port.intParam, 42);
    port.setStringParam(port.strParam, "abc");
    port.setDoubleParam(port.dblParam, 3.0);
    port.callParamCallbacks();
    // 42 and "abc" were already stored and leave no mark; only the step from 2.5 to 3.0 does.
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(port.dblParam, seen[0].index);
}

// Comparing with == would go wrong both ways: NaN never equals itself, so an unchanged NaN would
// be published on every store, and -0.0 equals 0.0, so that change of sign would be lost.
TEST_F(ParamLibraryTest, FloatChangesAreJudgedByTheBitsStored)
{
    const double nan = std::nan("");
    struct Case {
        const char *what;
        double first, second;
        bool secondIsAChange;
    };
    for (const Case &c : {Case{"same value", 1.5, 1.5, false}, Case{"NaN after NaN", nan, nan, false},
                          Case{"-0.0 after 0.0", 0.0, -0.0, true}, Case{"other value", 1.5, 2.5, true}}) {
        // Stores and publishes the first value, then forgets what was seen. Whether this step
        // counts as a change depends on the case before it, so only the second store is judged.
        port.setDoubleParam(port.dblParam, c.first);
        port.callParamCallbacks();
        seen.clear();
        port.setDoubleParam(port.dblParam, c.second);
        port.callParamCallbacks();
        EXPECT_EQ(c.secondIsAChange ? 1u : 0u, seen.size()) << c.what;
    }
}

TEST_F(ParamLibraryTest, EachAddressPublishesItsOwnList)
{
    port.setIntegerParam(0, port.intParam, 1);
    port.setIntegerParam(1, port.intParam, 2);
    // The first argument picks the list and the second the address reported to subscribers. The
    // value waiting at address 0 must not come out with it.
    port.callParamCallbacks(1, 1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(1, seen[0].addr);
    EXPECT_EQ(2, seen[0].value.ival);
    seen.clear();
    // Publishes address 0, whose mark outlived the call made for address 1.
    port.callParamCallbacks();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(0, seen[0].addr);
    EXPECT_EQ(1, seen[0].value.ival);
}

// The library keeps two values: the setter changes the stored one at once, while the published one
// follows when callbacks are made. Here 5 is stored while the published value is still undefined.
TEST_F(ParamLibraryTest, PublishedValueLagsTheStoredOneUntilCallbacks)
{
    khost::ParamValue published, stored;
    port.setIntegerParam(port.intParam, 5);
    khost::getPublishedParam(&port, port.intParam, 0, &published);
    khost::getParamValue(&port, port.intParam, 0, &stored);
    EXPECT_FALSE(published.defined);
    EXPECT_EQ(5, stored.ival);
    port.callParamCallbacks();
    khost::getPublishedParam(&port, port.intParam, 0, &published);
    EXPECT_TRUE(published.defined);
    EXPECT_EQ(5, published.ival);
}

TEST_F(ParamLibraryTest, StringGetTruncatesAndTerminates)
{
    port.setStringParam(port.strParam, "abcdefgh");
    char buf[5];
    // With the buffer full of X, a terminator found after "abcd" must have been written by the
    // get. Five bytes hold four characters and the terminator.
    memset(buf, 'X', sizeof buf);
    ASSERT_EQ(asynSuccess, port.getStringParam(port.strParam, sizeof buf, buf));
    EXPECT_STREQ("abcd", buf);
}

TEST_F(ParamLibraryTest, UnsubscribedCallbackIsNoLongerCalled)
{
    // Giving up the handle unsubscribes, so the set and publication that follow reach nobody.
    sub.reset();
    port.setIntegerParam(port.intParam, 9);
    port.callParamCallbacks();
    EXPECT_TRUE(seen.empty());
}

// The read and write entries a client reaches through an asynUser bound to a port address.
TEST(ClientEntries, ReachTheAddressedListReportFailuresAndPublishWrites)
{
    // A multi-device port with two addresses, so that the address given to connectDevice decides
    // which list the entries work on.
    RecordingPort port("ENTRIES", ASYN_MULTIDEVICE, 1, 2);
    std::vector<Published> seen;
    auto sub = khost::subscribeParams(
        &port, [&](int index, int addr, const khost::ParamValue &v) { seen.push_back({index, addr, v}); });
    // No callbacks are given, since the entries are called directly and nothing is queued for this
    // user.
    asynUser *user = pasynManager->createAsynUser(nullptr, nullptr);
    ASSERT_EQ(asynSuccess, pasynManager->connectDevice(user, "ENTRIES", 1));
    auto message = [&] { return std::string(user->errorMessage); };

    // The entries take the parameter index from reason and the address from the connection;
    // neither is passed as an argument.
    user->reason = port.intParam;
    // The qualified name calls the base class's method itself, bypassing any override in the port
    // class.
    ASSERT_EQ(asynSuccess, port.asynPortDriver::writeInt32(user, 11));
    // The write published by itself: the test has not called callParamCallbacks.
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(1, seen[0].addr);
    EXPECT_EQ(11, seen[0].value.ival);
    epicsInt32 i = 0;
    EXPECT_EQ(asynSuccess, port.readInt32(user, &i));
    EXPECT_EQ(11, i);
    EXPECT_EQ(asynParamUndefined, port.getIntegerParam(0, port.intParam, &i)) << "address 0 was written";

    user->reason = port.dblParam;
    EXPECT_EQ(asynSuccess, port.writeFloat64(user, 0.5));
    double d = 0;
    EXPECT_EQ(asynSuccess, port.readFloat64(user, &d));
    EXPECT_EQ(0.5, d);

    // Octets: the write stops at maxChars, the read truncates and terminates.
    user->reason = port.strParam;
    // 99 is no possible count for these calls, so a correct n must have been set by them.
    size_t n = 99;
    // Of the eight characters six are stored, "abcdef". The read into five bytes then yields
    // "abcd" and a count of 4, which leaves out the terminator.
    EXPECT_EQ(asynSuccess, port.writeOctet(user, "abcdefgh", 6, &n));
    EXPECT_EQ(6u, n);
    char buf[5];
    int eom = 0;
    n = 99;
    EXPECT_EQ(asynSuccess, port.readOctet(user, buf, sizeof buf, &n, &eom));
    EXPECT_STREQ("abcd", buf);
    EXPECT_EQ(4u, n);
    EXPECT_NE(0, eom);

    // Wrong types are refused with the entry, port and parameter named, and publish nothing.
    seen.clear();
    // The fragment is searched for within the message, so text around it may change. The parameter
    // numbers in it are indexes: 0 is the int32, 1 the float64 and 3 the pointer.
    struct Case {
        const char *what;
        int reason;
        const char *fragment;
        std::function<asynStatus()> call;
    };
    const std::vector<Case> cases = {
        {"int write on float64", port.dblParam, "writeInt32: port=ENTRIES, parameter 1: wrong type",
         [&] { return port.asynPortDriver::writeInt32(user, 1); }},
        {"float64 read of int32", port.intParam, "readFloat64: port=ENTRIES, parameter 0: wrong type",
         [&] { return port.readFloat64(user, &d); }},
        {"octet write on int32", port.intParam, "writeOctet: port=ENTRIES, parameter 0: wrong type",
         [&] { n = 99; return port.writeOctet(user, "x", 2, &n); }},
        {"octet read of float64", port.dblParam, "readOctet: port=ENTRIES, parameter 1: wrong type",
         [&] { return port.readOctet(user, buf, sizeof buf, &n, &eom); }},
        {"int read of a pointer", port.ptrParam, "readInt32: port=ENTRIES, parameter 3: wrong type",
         [&] { return port.readInt32(user, &i); }},
    };
    for (const auto &c : cases) {
        user->reason = c.reason;
        // Cleared for each case, so that a message left by the previous one cannot pass for this
        // one's.
        user->errorMessage[0] = '\0';
        EXPECT_EQ(asynParamWrongType, c.call()) << c.what;
        EXPECT_NE(std::string::npos, message().find(c.fragment)) << c.what << ": " << message();
    }
    EXPECT_EQ(0u, n) << "a refused octet write reports nothing written";
    EXPECT_TRUE(seen.empty());

    // An address past maxAddr is refused before any parameter is touched.
    ASSERT_EQ(asynSuccess, pasynManager->connectDevice(user, "ENTRIES", 2));
    // Connecting to address 2 succeeded although the port has just 0 and 1; the address is refused
    // when an entry is called. The status is then asynError, not the asynParamBadIndex that the
    // setters give for a bad list.
    user->reason = port.intParam;
    user->errorMessage[0] = '\0';
    EXPECT_EQ(asynError, port.asynPortDriver::writeInt32(user, 5));
    EXPECT_NE(std::string::npos, message().find("invalid address 2")) << message();
    EXPECT_TRUE(seen.empty());
    // A user from createAsynUser stays the caller's to give back.
    pasynManager->freeAsynUser(user);
}

TEST(ParamFormat, FormatsEachTypeAsTheShellPrintsIt)
{
    // Sets every field whatever the type, so a case can carry a value that must not be printed,
    // such as the 3 in the undefined int32.
    auto make = [](asynParamType t, bool defined, int i, double d, const char *s) {
        khost::ParamValue v;
        v.type = t;
        v.defined = defined;
        v.ival = i;
        v.dval = d;
        v.sval = s;
        return v;
    };
    // Doubles show up to ten significant digits without trailing zeros, so 1/3 ends after ten
    // threes and 0.1 stays short. The quotes keep an empty string visible and apart from an
    // undefined value.
    std::vector<std::pair<khost::ParamValue, std::string>> cases = {
        {make(asynParamInt32, true, -17, 0, ""), "-17"},
        {make(asynParamFloat64, true, 0, 0.1, ""), "0.1"},
        {make(asynParamFloat64, true, 0, 1.0 / 3, ""), "0.3333333333"},
        {make(asynParamFloat64, true, 0, 1e-12, ""), "1e-12"},
        {make(asynParamOctet, true, 0, 0, "a b"), "\"a b\""},
        {make(asynParamOctet, true, 0, 0, ""), "\"\""},
        {make(asynParamInt32, false, 3, 0, ""), "(undefined)"},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.second, khost::formatParamValue(c.first));
}

} // namespace
