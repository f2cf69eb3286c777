// Configuration store: typed round trips, bounds, key files, atomic writes.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

#include "sandbox.hpp"
#include "tarmelsvc.h"

namespace {

// Drives the configuration store through its C setters and getters and compares the results with
// the files that appear on disk. The helpers turn a getter's 0-or-1 result and output argument
// into an optional, so a refusal and a stored value compare in one expectation. The state under
// test is the directory of files, one per key, which is also read directly to check file names,
// raw bytes and leftovers. Comparisons of the whole directory need a store that holds nothing but
// the test's own keys. The last test forks a writer to check that a replacement is atomic for
// another process.
const std::string STORE = "/var/lib/tarmel/store";

std::set<std::string> dir_names(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") {
                names.insert(n);
            }
        }
        closedir(d);
    }
    return names;
}

// Returns nullopt when the getter reports failure. The preset 12345 must survive a failed call, so
// a getter that writes a half-parsed number before refusing it is caught here in any test that
// uses this helper.
std::optional<int32_t> get_int(const char *key)
{
    int32_t v = 12345;
    if (qav_config_get_int(key, &v) == 0) {
        EXPECT_EQ(v, 12345) << "output changed on failure";
        return std::nullopt;
    }
    return v;
}

std::optional<int> get_bool(const char *key)
{
    // 77 is neither 0 nor 1, so a failed call that wrote either truth value would show.
    uint8_t v = 77;
    if (qav_config_get_bool(key, &v) == 0) {
        EXPECT_EQ(v, 77) << "output changed on failure";
        return std::nullopt;
    }
    return v;
}

std::optional<std::string> get_str(const char *key)
{
    // Left unset because it is read only after success. MissingKeysAndBadArgumentsFail checks
    // separately that a failed read leaves the buffer alone.
    char buf[QAV_CONFIG_STR_MAX];
    if (qav_config_get_str(key, buf) == 0) {
        return std::nullopt;
    }
    return std::string(buf);
}

} // namespace

TEST(Store, ValuesReadBackThroughEveryGetterThatParsesThem)
{
    // One value written one way and read three ways. An empty optional in as_int or as_bool means
    // that getter must refuse the text, not that the row is skipped.
    struct Case {
        std::optional<int32_t> set_int; // else set_str with text
        const char *text;
        std::optional<int32_t> as_int;
        std::optional<int> as_bool;
        std::string as_str;
    };
    // The getters judge the same text independently: "2" is an integer but no boolean, and "yes"
    // is the reverse. "+7" parses as 7 while the string getter still returns the plus sign.
    // 2147483648 is one above INT32_MAX and must be refused, not wrapped to a negative number.
    const Case cases[] = {
        {1, nullptr, 1, 1, "1"},
        {0, nullptr, 0, 0, "0"},
        {-42, nullptr, -42, std::nullopt, "-42"},
        {INT32_MIN, nullptr, INT32_MIN, std::nullopt, "-2147483648"},
        {INT32_MAX, nullptr, INT32_MAX, std::nullopt, "2147483647"},
        {std::nullopt, "1", 1, 1, "1"},
        {std::nullopt, "0", 0, 0, "0"},
        {std::nullopt, "2", 2, std::nullopt, "2"},
        {std::nullopt, "+7", 7, std::nullopt, "+7"},
        {std::nullopt, "12\n", 12, std::nullopt, "12\n"},
        {std::nullopt, "yes", std::nullopt, 1, "yes"},
        {std::nullopt, "TRUE", std::nullopt, 1, "TRUE"},
        {std::nullopt, "No", std::nullopt, 0, "No"},
        {std::nullopt, "abc", std::nullopt, std::nullopt, "abc"},
        {std::nullopt, "12x", std::nullopt, std::nullopt, "12x"},
        {std::nullopt, "0x10", std::nullopt, std::nullopt, "0x10"},
        {std::nullopt, "1 2", std::nullopt, std::nullopt, "1 2"},
        {std::nullopt, "+-1", std::nullopt, std::nullopt, "+-1"},
        {std::nullopt, "2147483648", std::nullopt, std::nullopt, "2147483648"},
        {std::nullopt, "", std::nullopt, std::nullopt, ""},
    };
    // The rows share the key "k", so each write after the first must also fully replace the
    // previous value.
    for (const Case &c : cases) {
        // text is null in the integer rows. The conditional builds a string from it only when
        // set_int is empty.
        SCOPED_TRACE(c.set_int ? std::to_string(*c.set_int) : std::string("\"") + c.text + "\"");
        if (c.set_int) {
            ASSERT_EQ(qav_config_set_int("k", *c.set_int, 1), 1);
        } else {
            ASSERT_EQ(qav_config_set_str("k", c.text, 0), 1);
        }
        EXPECT_EQ(get_int("k"), c.as_int);
        EXPECT_EQ(get_bool("k"), c.as_bool);
        EXPECT_EQ(get_str("k"), c.as_str);
    }
    // set_str_n stores the text the same way.
    ASSERT_EQ(qav_config_set_str_n("k", "15", 1), 1);
    // Getting 15 shows that the final argument 1 is no length: one stored byte would read back as
    // 1.
    EXPECT_EQ(get_int("k"), 15);
}

TEST(Store, MissingKeysAndBadArgumentsFail)
{
    EXPECT_EQ(get_int("no_such_key"), std::nullopt);
    EXPECT_EQ(get_bool("no_such_key"), std::nullopt);
    char buf[QAV_CONFIG_STR_MAX] = "keep";
    EXPECT_EQ(qav_config_get_str("no_such_key", buf), 0);
    EXPECT_EQ(qav_config_get_str_n("no_such_key", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "keep");

    // With the key in place, the string reads below can fail only because of their arguments, not
    // because the key is missing.
    ASSERT_EQ(qav_config_set_str("present", "v", 1), 1);
    int32_t i = 0;
    uint8_t b = 0;
    EXPECT_EQ(qav_config_get_int(nullptr, &i), 0);
    EXPECT_EQ(qav_config_get_int("present", nullptr), 0);
    EXPECT_EQ(qav_config_get_bool("present", nullptr), 0);
    EXPECT_EQ(qav_config_get_str("present", nullptr), 0);
    // A size of 0 leaves no room even for the terminator, so the call has to fail instead of
    // truncating.
    EXPECT_EQ(qav_config_get_str_n("present", buf, 0), 0);
    EXPECT_EQ(qav_config_get_str_n(nullptr, buf, sizeof buf), 0);
    EXPECT_EQ(qav_config_get_bool("", &b), 0);
    EXPECT_EQ(qav_config_set_str(nullptr, "v", 1), 0);
    EXPECT_EQ(qav_config_set_str("", "v", 1), 0);
    EXPECT_EQ(qav_config_set_str("present", nullptr, 1), 0);
    EXPECT_EQ(qav_config_set_int(nullptr, 1, 1), 0);
    EXPECT_EQ(qav_config_set_str(std::string(300, 'k').c_str(), "v", 1), 0); // file name too long
    // The refused write of a null value must not have removed or changed what was stored.
    EXPECT_EQ(get_str("present"), "v");
}

TEST(Store, StringsKeepEveryByteAndRespectTheBuffer)
{
    // The slash and percent sign are escaped in file names but must pass through values untouched,
    // as must control bytes and bytes above 0x7f.
    std::string odd = "a b\tc\nd/e%f\"g\\h\x01\x7f\xff\xc3\xa9";
    ASSERT_EQ(qav_config_set_str("odd", odd.c_str(), 1), 1);
    EXPECT_EQ(get_str("odd"), odd);

    std::string longer(300, 'x');
    // Different letters at 254 and 255 expose a cut that is off by one there: the first 255 bytes
    // end in y, the first 256 in z.
    longer[254] = 'y';
    longer[255] = 'z';
    ASSERT_EQ(qav_config_set_str("long", longer.c_str(), 1), 1);
    EXPECT_EQ(get_str("long"), longer.substr(0, QAV_CONFIG_STR_MAX - 1));
    // The file still holds all 300 bytes, so shortening happens on reading and not on writing.
    EXPECT_EQ(tarmel_test::store_get("long"), longer);

    char small[8];
    std::memset(small, '#', sizeof small);
    // Size 5 gives four characters and the terminator at index 4. Truncation counts as success,
    // and index 5 must keep its fill byte.
    ASSERT_EQ(qav_config_get_str_n("long", small, 5), 1);
    EXPECT_STREQ(small, "xxxx");
    EXPECT_EQ(small[5], '#');
    ASSERT_EQ(qav_config_get_str_n("long", small, 1), 1);
    EXPECT_STREQ(small, "");
}

TEST(Store, KeysAreEncodedIntoOneFileEach)
{
    struct Case {
        const char *key;
        const char *file;
    };
    // A dot is escaped only at the start, so ".." becomes "%2E." and can name neither a hidden
    // file nor the parent directory. The percent sign is escaped too, which keeps a key containing
    // "%2F" apart from one containing a slash.
    const Case cases[] = {
        {"s/snmp/config/agentPort", "s%2Fsnmp%2Fconfig%2FagentPort"},
        {"net_conf_crc", "net_conf_crc"},
        {"state_of_optional_card1", "state_of_optional_card1"},
        {".hidden", "%2Ehidden"},
        {"..", "%2E."},
        {"a.b-c", "a.b-c"},
        {"a b%", "a%20b%25"},
        {"\xff", "%FF"},
    };
    std::set<std::string> expected;
    for (const Case &c : cases) {
        ASSERT_EQ(qav_config_set_str(c.key, c.key, 1), 1) << c.key;
        expected.insert(c.file);
    }
    EXPECT_EQ(dir_names(STORE), expected); // no temporary file stays behind
    for (const Case &c : cases) {
        EXPECT_EQ(tarmel_test::read_file(STORE + "/" + c.file), c.key);
        EXPECT_EQ(get_str(c.key), c.key);
    }
}

TEST(Store, StoreDirectoryFromTheEnvironmentIsCreated)
{
    const std::string alt = "/tmp/alt/store";
    // The variable has to take effect in the running process, and the reads after unsetenv must go
    // back to the default directory. A path cached at first use would break both.
    ASSERT_EQ(setenv("TARMEL_STORE_DIR", alt.c_str(), 1), 0);
    EXPECT_EQ(get_int("answer"), std::nullopt);
    ASSERT_EQ(qav_config_set_int("answer", 42, 1), 1);
    EXPECT_EQ(get_int("answer"), 42);
    EXPECT_EQ(tarmel_test::read_file(alt + "/answer"), "42");
    ASSERT_EQ(unsetenv("TARMEL_STORE_DIR"), 0);
    EXPECT_EQ(get_int("answer"), std::nullopt);
    EXPECT_FALSE(tarmel_test::file_exists(STORE + "/answer"));

    // A store directory that cannot be made fails the write.
    tarmel_test::write_file("/tmp/plainfile", "x");
    // The parent is a regular file, so no directory can be created below it, whatever the
    // permissions.
    ASSERT_EQ(setenv("TARMEL_STORE_DIR", "/tmp/plainfile/store", 1), 0);
    EXPECT_EQ(qav_config_set_int("answer", 1, 1), 0);
    unsetenv("TARMEL_STORE_DIR");
}

TEST(Store, ReadersInOtherProcessesNeverSeePartialValues)
{
    // Both fit the 4096-byte buffer of store_get.
    const std::string a(4000, 'a');
    // The two values differ in both letter and length, so a mixed, shortened or empty read equals
    // neither.
    const std::string b(2500, 'b');
    // Written before the fork, so the reader finds a complete value from its first read on.
    ASSERT_EQ(qav_config_set_str("shared", a.c_str(), 1), 1);

    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int i = 0; i < 2000; ++i) {
            if (qav_config_set_str("shared", (i % 2 ? a : b).c_str(), 1) == 0) {
                // _exit leaves the child without running the parent's exit handlers or flushing
                // its copied stdio buffers.
                _exit(1);
            }
        }
        _exit(0);
    }
    int reads = 0;
    int bad = 0;
    int status = 0;
    for (;;) {
        // The read comes before the check for the writer's end, so at least one read takes place
        // however fast the writer is.
        std::string v = tarmel_test::store_get("shared");
        ++reads;
        if (v != a && v != b) {
            ++bad;
        }
        if (waitpid(writer, &status, WNOHANG) == writer) {
            break;
        }
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    // The last round is i = 1999, which is odd and therefore writes a. Comparing inside
    // EXPECT_TRUE keeps 4000-byte strings out of a failure message.
    EXPECT_TRUE(tarmel_test::store_get("shared") == a); // the writer's last value
    EXPECT_EQ(dir_names(STORE), std::set<std::string>{"shared"});
}
