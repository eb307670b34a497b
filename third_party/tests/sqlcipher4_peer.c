/* A stand-alone SQLCipher 4 program for the compatibility tests: it is built from Zetetic's own
 * amalgamation, never from the SQLite3 Multiple Ciphers library the product links, so a store that
 * this program opens is a store the standard sqlcipher tool opens.
 *
 *   sqlcipher4_peer version                      prints PRAGMA cipher_version
 *   sqlcipher4_peer write <file> <hex key> <text> adds <text> to table kv (made when missing)
 *   sqlcipher4_peer read <file> [<hex key>]      prints every value of kv, one a line
 *   sqlcipher4_peer query <file> <hex key> <sql> prints the first column of each row of <sql>, one
 *                                                a line, read-only (a store the product wrote); an
 *                                                empty key opens a plain store
 *
 * The key is the passphrase's bytes in hex, so keys holding any byte pass through argv. A failure
 * prints "error <SQLite result code>" and exits 1.
 */
#include <openssl/evp.h>
#include <sqlite3.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(sqlite3* db, int code)
{
    printf("error %d\n", code);
    fprintf(stderr, "%s\n", db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    sqlite3_close(db);
    return 1;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/* Returns the byte count, or -1 for text that is not hex. */
static int decodeHex(const char* hex, unsigned char* out, size_t capacity)
{
    const size_t length = strlen(hex);
    if (length % 2 != 0 || length / 2 > capacity) {
        return -1;
    }
    for (size_t i = 0; i < length / 2; ++i) {
        const int high = hexValue(hex[2 * i]);
        const int low = hexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return -1;
        }
        out[i] = (unsigned char)(high * 16 + low);
    }
    return (int)(length / 2);
}

/* SQLCipher 4's key derivation for a store that exists: PBKDF2-HMAC-SHA512, 256,000 rounds, over
 * the passphrase and the salt in the file's first 16 bytes, given to SQLCipher as its raw key and
 * salt (x'<key><salt>'). SQLCipher would derive the same key on its first page read, which it makes
 * holding the file's shared lock; the derivation takes long enough (more on a loaded machine) that
 * a program writing the store meanwhile could meet its busy time-out. Answers 0 without a file. */
static int rawKeyFor(const char* path, const unsigned char* passphrase, int length, char* raw, size_t capacity)
{
    unsigned char salt[16];
    FILE* file = fopen(path, "rb");
    if (!file) {
        return 0;
    }
    const size_t read = fread(salt, 1, sizeof salt, file);
    fclose(file);
    unsigned char key[32];
    if (read != sizeof salt || capacity < 2 * (sizeof key + sizeof salt) + 4 ||
        PKCS5_PBKDF2_HMAC((const char*)passphrase, length, salt, sizeof salt, 256000, EVP_sha512(), sizeof key,
                          key) != 1) {
        return 0;
    }
    static const char digits[] = "0123456789abcdef";
    size_t at = 0;
    raw[at++] = 'x';
    raw[at++] = '\'';
    for (size_t i = 0; i < sizeof key + sizeof salt; ++i) {
        const unsigned char byte = i < sizeof key ? key[i] : salt[i - sizeof key];
        raw[at++] = digits[byte >> 4];
        raw[at++] = digits[byte & 15];
    }
    raw[at++] = '\'';
    raw[at] = '\0';
    return (int)at;
}

static int openKeyed(const char* path, const char* hexKey, int flags, sqlite3** db)
{
    int rc = sqlite3_open_v2(path, db, flags, NULL);
    if (rc != SQLITE_OK || !hexKey) {
        return rc;
    }
    unsigned char key[256];
    const int keyLength = decodeHex(hexKey, key, sizeof key);
    if (keyLength <= 0) {
        return SQLITE_MISUSE;
    }
    char raw[128];
    const int rawLength = rawKeyFor(path, key, keyLength, raw, sizeof raw);
    if (rawLength > 0) {
        return sqlite3_key(*db, raw, rawLength);
    }
    return sqlite3_key(*db, key, keyLength);
}

static int printRows(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = NULL;
    int rc = sqlite3_prepare_v2(db, sql, -1, &statement, NULL);
    if (rc != SQLITE_OK) {
        return rc;
    }
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        printf("%s\n", text ? (const char*)text : "");
    }
    sqlite3_finalize(statement);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int main(int argc, char** argv)
{
    sqlite3* db = NULL;
    int rc;
    if (argc == 2 && strcmp(argv[1], "version") == 0) {
        rc = sqlite3_open(":memory:", &db);
        if (rc == SQLITE_OK) {
            rc = printRows(db, "PRAGMA cipher_version;");
        }
        return rc == SQLITE_OK ? (sqlite3_close(db), 0) : fail(db, rc);
    }
    if (argc == 5 && strcmp(argv[1], "write") == 0) {
        rc = openKeyed(argv[2], argv[3], SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db);
        if (rc == SQLITE_OK) {
            rc = sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS kv(v TEXT);", NULL, NULL, NULL);
        }
        sqlite3_stmt* insert = NULL;
        if (rc == SQLITE_OK) {
            rc = sqlite3_prepare_v2(db, "INSERT INTO kv(v) VALUES(?1);", -1, &insert, NULL);
        }
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(insert, 1, argv[4], -1, SQLITE_TRANSIENT);
            rc = sqlite3_step(insert) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
        }
        sqlite3_finalize(insert);
        return rc == SQLITE_OK ? (sqlite3_close(db), 0) : fail(db, rc);
    }
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "read") == 0) {
        rc = openKeyed(argv[2], argc == 4 ? argv[3] : NULL, SQLITE_OPEN_READONLY, &db);
        if (rc == SQLITE_OK) {
            rc = printRows(db, "SELECT v FROM kv ORDER BY rowid;");
        }
        return rc == SQLITE_OK ? (sqlite3_close(db), 0) : fail(db, rc);
    }
    if (argc == 5 && strcmp(argv[1], "query") == 0) {
        rc = openKeyed(argv[2], argv[3][0] ? argv[3] : NULL, SQLITE_OPEN_READONLY, &db);
        if (rc == SQLITE_OK) {
            rc = printRows(db, argv[4]);
        }
        return rc == SQLITE_OK ? (sqlite3_close(db), 0) : fail(db, rc);
    }
    fprintf(stderr, "usage: sqlcipher4_peer version | write <file> <hex key> <text> | read <file> [<hex key>]"
                    " | query <file> <hex key> <sql>\n");
    return 2;
}
