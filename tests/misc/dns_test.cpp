/*
 * Checks how ApplyDNSConf writes the name server lines of one interface and how it reports a
 * change. It gets the wanted record, the record last applied, an output stream, an interface name
 * and a preference for the address family. The lines are written whether or not something changed;
 * the result says whether the servers differ from the last applied record, which is then updated.
 * A memory stream captures the output, and each call that is compared with a text gets the records
 * and stream it needs.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "tarmel.h"

namespace {

// Captures what ApplyDNSConf writes.
class MemStream {
public:
    // open_memstream keeps the addresses of buf_ and size_, so both are declared before f_. In the
    // other order their initialisers would run after the stream was opened and overwrite what it
    // had stored.
    MemStream() : f_(::open_memstream(&buf_, &size_)) {}
    ~MemStream()
    {
        if (f_ != nullptr) {
            // The stream must be closed before the buffer is freed, since closing can still write
            // to it. The buffer belongs to the caller and is not released by fclose.
            std::fclose(f_);
        }
        std::free(buf_);
    }
    FILE *get() const { return f_; }
    std::string text()
    {
        // buf_ and size_ are valid only after a flush or close; without it the text could be stale
        // or missing.
        std::fflush(f_);
        return std::string(buf_, size_);
    }

private:
    char *buf_ = nullptr;
    size_t size_ = 0;
    FILE *f_;
};

// Zeroes the whole field before writing, so that fields with equal text are also equal byte for
// byte.
void set(char *field, size_t size, const char *text)
{
    std::memset(field, 0, size);
    std::snprintf(field, size, "%s", text);
}

// Builds a record with only the six server texts set. The sizes 16 and 46 are those of the IPv4
// and IPv6 text fields.
TARMEL_IFCONF servers(const char *v4a, const char *v4b, const char *v4c, const char *v6a, const char *v6b,
                      const char *v6c)
{
    TARMEL_IFCONF r;
    std::memset(&r, 0, sizeof r);
    set(r.ifIPv4.szDNS1, 16, v4a);
    set(r.ifIPv4.szDNS2, 16, v4b);
    set(r.ifIPv4.szDNS3, 16, v4c);
    set(r.ifIPv6.szDNS1, 46, v6a);
    set(r.ifIPv6.szDNS2, 46, v6b);
    set(r.ifIPv6.szDNS3, 46, v6c);
    return r;
}

} // namespace

TEST(ApplyDNSConf, LineOrderFollowsThePreference)
{
    const TARMEL_IFCONF conf = servers("10.0.0.1", "0.0.0.0", "10.0.0.3", "::", "2001:db8::2", "");
    struct Case {
        uint8_t pref;
        const char *want;
    } cases[] = {
        {1, "# IF name: eth0 #\nnameserver 10.0.0.1\nnameserver 10.0.0.3\nnameserver 2001:db8::2\n"},
        {0, "# IF name: eth0 #\nnameserver 10.0.0.1\nnameserver 10.0.0.3\nnameserver 2001:db8::2\n"},
        {3, "# IF name: eth0 #\nnameserver 10.0.0.1\nnameserver 10.0.0.3\nnameserver 2001:db8::2\n"},
        {2, "# IF name: eth0 #\nnameserver 2001:db8::2\nnameserver 10.0.0.1\nnameserver 10.0.0.3\n"},
    };
    for (const Case &c : cases) {
        MemStream out;
        TARMEL_IFCONF last;
        // A zeroed last record differs from conf, hence the result 1 in each row.
        std::memset(&last, 0, sizeof last);
        EXPECT_EQ(ApplyDNSConf(&conf, &last, out.get(), "eth0", c.pref), 1);
        EXPECT_EQ(out.text(), c.want) << "preference " << int(c.pref);
    }
}

TEST(ApplyDNSConf, OnlyTheHeaderWhenNoServer)
{
    const TARMEL_IFCONF conf = servers("0.0.0.0", "", "0.0.0.0", "::", "", "::");
    // Equal records give the result 0, but the header line is still written.
    TARMEL_IFCONF last = conf;
    MemStream out;
    EXPECT_EQ(ApplyDNSConf(&conf, &last, out.get(), "bond0", 2), 0);
    EXPECT_EQ(out.text(), "# IF name: bond0 #\n");
}

TEST(ApplyDNSConf, ReportsAChangeOnceAndUpdatesTheLastApplied)
{
    const TARMEL_IFCONF conf = servers("10.0.0.1", "10.0.0.2", "10.0.0.3", "2001:db8::1", "2001:db8::2",
                                       "2001:db8::3");
    // Only the third IPv6 server differs from conf, so a comparison that stopped early would miss
    // the change.
    TARMEL_IFCONF last = servers("10.0.0.1", "10.0.0.2", "10.0.0.3", "2001:db8::1", "2001:db8::2", "::");
    std::memset(last.szDevName, 'q', sizeof last.szDevName); // untouched by the update
    const std::string lines = "# IF name: eth1 #\nnameserver 10.0.0.1\nnameserver 10.0.0.2\nnameserver 10.0.0.3\n"
                              "nameserver 2001:db8::1\nnameserver 2001:db8::2\nnameserver 2001:db8::3\n";
    {
        MemStream out;
        EXPECT_EQ(ApplyDNSConf(&conf, &last, out.get(), "eth1", 1), 1);
        EXPECT_EQ(out.text(), lines);
    }
    EXPECT_STREQ(last.ifIPv6.szDNS3, "2001:db8::3");
    for (const auto &[a, b, n] : {std::tuple{last.ifIPv4.szDNS1, conf.ifIPv4.szDNS1, 16},
                                  {last.ifIPv4.szDNS2, conf.ifIPv4.szDNS2, 16},
                                  {last.ifIPv4.szDNS3, conf.ifIPv4.szDNS3, 16},
                                  {last.ifIPv6.szDNS1, conf.ifIPv6.szDNS1, 46},
                                  {last.ifIPv6.szDNS2, conf.ifIPv6.szDNS2, 46},
                                  {last.ifIPv6.szDNS3, conf.ifIPv6.szDNS3, 46}}) {
        // Compares the full width of each field and not just the text, so the update must carry
        // over the bytes after the terminator as well.
        EXPECT_EQ(std::memcmp(a, b, n), 0);
    }
    EXPECT_EQ(last.szDevName[0], 'q');
    {
        MemStream out;
        EXPECT_EQ(ApplyDNSConf(&conf, &last, out.get(), "eth1", 1), 0); // same servers: lines again, result 0
        EXPECT_EQ(out.text(), lines);
    }
    // Each of the six texts counts.
    for (int field = 0; field < 6; ++field) {
        TARMEL_IFCONF changed = conf;
        char *texts[] = {changed.ifIPv4.szDNS1, changed.ifIPv4.szDNS2, changed.ifIPv4.szDNS3,
                         changed.ifIPv6.szDNS1, changed.ifIPv6.szDNS2, changed.ifIPv6.szDNS3};
        texts[field][0] = '9';
        TARMEL_IFCONF prev = conf;
        MemStream out;
        EXPECT_EQ(ApplyDNSConf(&changed, &prev, out.get(), "eth1", 1), 1) << field;
        EXPECT_EQ(ApplyDNSConf(&changed, &prev, out.get(), "eth1", 1), 0) << field;
    }
}

// A null record or stream gives 0 and writes nothing, whereas a null interface name is accepted
// and printed as an empty one.
TEST(ApplyDNSConf, NullArguments)
{
    TARMEL_IFCONF a = servers("10.0.0.1", "", "", "", "", "");
    TARMEL_IFCONF b = servers("", "", "", "", "", "");
    MemStream out;
    EXPECT_EQ(ApplyDNSConf(nullptr, &b, out.get(), "eth0", 1), 0);
    EXPECT_EQ(ApplyDNSConf(&a, nullptr, out.get(), "eth0", 1), 0);
    EXPECT_EQ(ApplyDNSConf(&a, &b, nullptr, "eth0", 1), 0);
    EXPECT_EQ(out.text(), "");
    // The result 1 also shows that the call with the null stream did not update b; otherwise no
    // change would be left to report.
    EXPECT_EQ(ApplyDNSConf(&a, &b, out.get(), nullptr, 1), 1);
    EXPECT_EQ(out.text(), "# IF name:  #\nnameserver 10.0.0.1\n");
}
