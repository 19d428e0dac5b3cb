/*
 * Carries the [Connection] settings between real files in a temporary folder and
 * TConnectionSettings, and judges the certificate files they name. The read and write tests lay
 * down a table row's bytes and pass a TSettingsFiles naming that one file for reading and writing.
 * They then compare the whole struct or the exact bytes. A write works from two snapshots, the one
 * read from the file and the one wanted, so the stored snapshot has to be taken before the write.
 * The last test leaves INI files aside and compares the messages and the passphrase flag that
 * CheckConnectionFiles gives.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "TempFolder.h"
#include "TestCertificates.h"
#include "settings/ConnectionSettings.h"

namespace {

// Settings left out of `expected` keep their defaults, so a row also demands that no other key is
// picked up.
struct TCase {
    std::string name;
    std::string section;  // what the file holds
    TConnectionSettings expected;
};

TEST(ConnectionSettings, ReadsEachKeyAndTakesFileNamesFromTheSettingsFolder) {
    TTempFolder folder("quorvane-connection-settings");
    // Expected names are this prefix joined to the written text, so "../me.key" has to come back
    // as the folder's path plus "/../me.key", with the dots not resolved.
    const std::string here = folder.Path().string() + "/";
    const std::vector<TCase> cases = {
        {"no section", "[Settings]\r\nAddress=http://h/\r\n", {}},
        {"every key",
         "[Connection]\r\nProxy=http://proxy:3128\r\nProxyBypass=localhost,.corp\r\n"
         "CAFile=/etc/corp/ca.pem\r\nClientCertificate=/home/me/me.p12\r\n"
         "ClientKey=/home/me/me.key\r\n",
         {.Proxy = "http://proxy:3128",
          .ProxyBypass = "localhost,.corp",
          .CAFile = "/etc/corp/ca.pem",
          .ClientCertificate = "/home/me/me.p12",
          .ClientKey = "/home/me/me.key"}},
        {"relative file names",
         "[Connection]\nCAFile=ca.pem\nClientCertificate=certs/me.pem\nClientKey=../me.key\n",
         {.CAFile = here + "ca.pem",
          .ClientCertificate = here + "certs/me.pem",
          .ClientKey = here + "../me.key"}},
        // Not a file name: a proxy without a scheme is a host name.
        {"proxy left as written",
         "[Connection]\nProxy=proxy:3128\nProxyBypass=*\n",
         {.Proxy = "proxy:3128", .ProxyBypass = "*"}},
        {"keys of another section",
         "[Other]\nCAFile=/x.pem\n[Connection]\nProxy=direct\n",
         {.Proxy = "direct"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.Write("quorvane.ini", c.section);
        // The same file is the sole place to read and the place to write. Its folder exists
        // already, so none is named for creation.
        const TSettingsFiles files{.ReadOrder = {file}, .WriteFile = file, .FolderToCreate = {}};
        EXPECT_EQ(ReadConnectionSettings(files), c.expected);
    }
}

// A row gives the file before and after. The settings to start from are not listed, because the
// test reads them from `before` itself.
struct TWriteCase {
    std::string name;
    std::string before;  // the file's bytes
    TConnectionSettings wanted;
    std::string after;  // the file's bytes expected after the write
    // The expected return value. It is true for "nothing changed" as well: having nothing to write
    // counts as success, not as a refusal.
    bool written = true;
};

// The dialog's OK writes what the user changed and nothing else: every other line stays, a key
// left alone is not rewritten (the reader may have handed it over cut), and an emptied key stays
// in the file with an empty value.
TEST(ConnectionSettings, WritesOnlyTheChangedKeysAndKeepsEveryOtherLine) {
    TTempFolder folder("quorvane-connection-write");
    // Longer than the 1023 bytes a read hands over, so the stored value is the first 1023
    // characters. The wanted value equals that cut text and counts as unchanged, and the file must
    // keep all 1500.
    const std::string longBypass(1500, 'b');
    // Proxy stands in two sections, and a comment and blank lines surround the entries. A change
    // in the wrong section, or a new key placed after the blank line instead of before it,
    // therefore shows in the bytes.
    const std::string kept =
        "; the team's settings\r\n[Settings]\r\nAddress=http://h/\r\n\r\n"
        "[Connection]\r\n; ask IT before changing\r\nProxy=http://old:3128\r\n"
        "CAFile=ca.pem\r\n\r\n[Other]\r\nProxy=not ours\r\n";
    // In "an emptied key and a new one", CAFile goes from "ca.pem" to empty and becomes "CAFile=",
    // while ClientCertificate goes from empty to a value and gets a line after the section's last
    // entry. In the last row the new Proxy would be valid alone, but the line break in CAFile must
    // stop both, so the file is never half updated.
    const std::vector<TWriteCase> cases = {
        {.name = "a changed proxy",
         .before = kept,
         .wanted = {.Proxy = "direct", .CAFile = "ca.pem"},
         .after = "; the team's settings\r\n[Settings]\r\nAddress=http://h/\r\n\r\n"
                  "[Connection]\r\n; ask IT before changing\r\nProxy=direct\r\n"
                  "CAFile=ca.pem\r\n\r\n[Other]\r\nProxy=not ours\r\n"},
        {.name = "an emptied key and a new one",
         .before = kept,
         .wanted = {.Proxy = "http://old:3128", .ClientCertificate = "/home/me/me.p12"},
         .after = "; the team's settings\r\n[Settings]\r\nAddress=http://h/\r\n\r\n"
                  "[Connection]\r\n; ask IT before changing\r\nProxy=http://old:3128\r\n"
                  "CAFile=\r\nClientCertificate=/home/me/me.p12\r\n\r\n[Other]\r\n"
                  "Proxy=not ours\r\n"},
        {.name = "nothing changed",
         .before = "[Settings]\nAddress=x\n",
         .wanted = {},
         .after = "[Settings]\nAddress=x\n"},
        {.name = "no section yet",
         .before = "[Settings]\nAddress=x\n",
         .wanted = {.ProxyBypass = "localhost,.corp", .ClientKey = "me.key"},
         .after = "[Settings]\nAddress=x\n[Connection]\nProxyBypass=localhost,.corp\n"
                  "ClientKey=me.key\n"},
        {.name = "a value read cut is left alone",
         .before = "[Connection]\nProxyBypass=" + longBypass + "\nProxy=\n",
         .wanted = {.Proxy = "http://p:8080", .ProxyBypass = longBypass.substr(0, 1023)},
         .after = "[Connection]\nProxyBypass=" + longBypass + "\nProxy=http://p:8080\n"},
        {.name = "a value that would break the file's lines: nothing written",
         .before = kept,
         .wanted = {.Proxy = "direct", .CAFile = "ca.pem\n[Settings]"},
         .after = kept,
         .written = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.Write("quorvane.ini", c.before);
        const TSettingsFiles files{.ReadOrder = {file}, .WriteFile = file, .FolderToCreate = {}};
        // The stored form keeps file names as written. With names already joined to the folder, an
        // untouched "ca.pem" would differ from the wanted "ca.pem" and count as a change.
        const TConnectionSettings stored = ReadStoredConnectionSettings(files);
        EXPECT_EQ(WriteConnectionSettings(files, stored, c.wanted), c.written);
        EXPECT_EQ(ReadFileBytes(file), c.after);
    }
}

TEST(ConnectionSettings, ShowsFileNamesAsWrittenAndLeavesAReadOnlyFileAlone) {
    TTempFolder folder("quorvane-connection-read-only");
    const std::string bytes = "[Connection]\nCAFile=certs/ca.pem\nProxy=direct\n";
    const std::string file = folder.Write("quorvane.ini", bytes);
    const TSettingsFiles files{.ReadOrder = {file}, .WriteFile = file, .FolderToCreate = {}};
    const TConnectionSettings stored = ReadStoredConnectionSettings(files);
    EXPECT_EQ(stored, (TConnectionSettings{.Proxy = "direct", .CAFile = "certs/ca.pem"}));
    // Joining a relative name to the settings folder is a separate step on a copy of the settings,
    // so a caller can show the short name and still open the full one.
    EXPECT_EQ(WithFilesFromSettingsFolder(files, stored).CAFile,
              folder.Path().string() + "/certs/ca.pem");

    // The folder stays writable, so renaming a new file into place would succeed in spite of this
    // mode. The refusal has to come from respecting the file's own permissions.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    TConnectionSettings wanted = stored;
    wanted.Proxy = "http://p:8080";
    EXPECT_FALSE(WriteConnectionSettings(files, stored, wanted));
    EXPECT_EQ(ReadFileBytes(file), bytes);
}

struct TCheckCase {
    std::string name;
    TConnectionSettings settings;
    // An empty message means no complaint, so `{}` expects both messages empty and no passphrase
    // needed.
    TConnectionFilesCheck expected;
};

TEST(ConnectionSettings, TellsWhetherEachFileReads) {
    using testsupport::TestCertificates;
    const auto& files = TestCertificates();
    TTempFolder folder("quorvane-connection-check");
    // The name is never created, which gives the "No such file or directory" row its cause.
    const std::string missing = folder.File("missing.pem");
    const std::string fifo = folder.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folderName = folder.Path().string();
    // Trouble with the key is reported in the ClientCertificate message, as the rows with a
    // folder, a stranger's key and a lone key show. An encrypted key or PKCS#12 file is no error:
    // it sets NeedsPassphrase and leaves both messages empty.
    const std::vector<TCheckCase> cases = {
        {.name = "nothing given", .settings = {}, .expected = {}},
        {.name = "files that read",
         .settings = {.CAFile = files.caFile,
                      .ClientCertificate = files.client.certificate,
                      .ClientKey = files.client.key},
         .expected = {}},
        {.name = "a missing CA file",
         .settings = {.CAFile = missing},
         .expected = {.CAFile = "Cannot read the CA file \"" + missing +
                                "\": No such file or directory"}},
        // Opening a FIFO would wait for a writer for ever.
        {.name = "a FIFO as the CA file",
         .settings = {.CAFile = fifo},
         .expected = {.CAFile = "The CA file \"" + fifo + "\" is not a regular file"}},
        {.name = "a folder as the client key",
         .settings = {.ClientCertificate = files.client.certificate, .ClientKey = folderName},
         .expected = {.ClientCertificate =
                          "The client key \"" + folderName + "\" is not a regular file"}},
        {.name = "a key of another certificate",
         .settings = {.ClientCertificate = files.client.certificate,
                      .ClientKey = files.stranger.key},
         .expected = {.ClientCertificate = "The key in the client key \"" + files.stranger.key +
                                           "\" does not belong to the client certificate \"" +
                                           files.client.certificate + "\""}},
        {.name = "an encrypted key",
         .settings = {.ClientCertificate = files.client.certificate,
                      .ClientKey = files.clientEncryptedKey},
         .expected = {.NeedsPassphrase = true}},
        {.name = "a PKCS#12 file with a passphrase",
         .settings = {.ClientCertificate = files.clientP12},
         .expected = {.NeedsPassphrase = true}},
        {.name = "a key without a certificate",
         .settings = {.ClientKey = files.client.key},
         .expected = {.ClientCertificate = "The client key \"" + files.client.key +
                                           "\" is given without a certificate"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TConnectionFilesCheck check = CheckConnectionFiles(c.settings);
        EXPECT_EQ(check.CAFile, c.expected.CAFile);
        EXPECT_EQ(check.ClientCertificate, c.expected.ClientCertificate);
        EXPECT_EQ(check.NeedsPassphrase, c.expected.NeedsPassphrase);
    }
}

}  // namespace
