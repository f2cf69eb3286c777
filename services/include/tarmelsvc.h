/*
 * tarmelsvc - platform services for a generic Linux host.
 *
 * libtarmel.so calls the platform only through the functions declared here.
 * A firmware build may replace libtarmelsvc.so with its own implementation
 * of the same functions. Unless stated otherwise a call returns non-zero on
 * success and 0 on failure. Compiles as C11 and as C++.
 */
#ifndef TARMELSVC_H
#define TARMELSVC_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TARMELSVC_API __attribute__((visibility("default")))
#else
#define TARMELSVC_API
#endif

/* ---- Configuration store -------------------------------------------------
 * One store per machine, shared by all processes, in the directory named by
 * TARMEL_STORE_DIR or else /var/lib/tarmel/store (created by the first write
 * when missing; the variable is ignored in set-user-ID processes). Every
 * value is kept as text, one file per key. The file name is the key with
 * bytes outside [A-Za-z0-9_.-], and a leading '.', written as %XX, so keys
 * may hold '/' ("s/snmp/config/agentPort"); an encoded name longer than 255
 * bytes and the empty key are refused. A write goes to a fresh temporary file
 * in the same directory that is flushed and renamed over the key's file: a
 * reader sees the old or the new value, never a part of one. Values may hold
 * any byte but NUL, up to 1 MiB.
 *
 * A value written by one setter reads back through every getter that can
 * parse its text: set_int(k, 1) then get_bool(k) gives 1, set_str(k, "1")
 * then get_int(k) gives 1.
 *  - get_int: optional sign and decimal digits only, within int32_t; blanks
 *    (space, tab, CR, LF) around the number are ignored ("abc", "12x", "0x10"
 *    and "" fail).
 *  - get_bool: "0" or "1", or the words false/true, no/yes in any case,
 *    blanks around ignored; gives 0 or 1. Every other text ("2") fails.
 *  - get_str, get_str_n: the text as stored, cut to the buffer.
 * Getters return 1 when a value was stored in the output, 0 when the key is
 * missing, unreadable or does not parse (or an argument is null, or the size
 * is 0); on 0 the output is left untouched. Setters return 1 when the value
 * is in place, 0 otherwise. The flag argument of the setters is accepted and
 * ignored: every write is persistent. */
#define QAV_CONFIG_STR_MAX 256 /* buffer size qav_config_get_str assumes */

TARMELSVC_API int qav_config_get_int(const char *key, int32_t *value);
TARMELSVC_API int qav_config_get_bool(const char *key, uint8_t *value);
/* buf must hold QAV_CONFIG_STR_MAX bytes: at most QAV_CONFIG_STR_MAX - 1
 * bytes of the value are copied, then a NUL. */
TARMELSVC_API int qav_config_get_str(const char *key, char *buf);
TARMELSVC_API int qav_config_get_str_n(const char *key, char *buf, size_t size);
TARMELSVC_API int qav_config_set_int(const char *key, int32_t value, int flag);
TARMELSVC_API int qav_config_set_str(const char *key, const char *text, int flag);
/* Takes no size: stores the whole text, as qav_config_set_str does. */
TARMELSVC_API int qav_config_set_str_n(const char *key, const char *text, int flag);

/* ---- Event service ---------------------------------------------------------
 * Appends one JSON line
 *   {"category":N,"event":"name","data":"hex","pid":P,"time":T}
 * to /run/tarmel/events.jsonl (TARMEL_EVENT_JOURNAL may name another file;
 * the missing directory is created). "data" is the lower-case hex of the
 * data bytes ("" for none), "time" seconds since the epoch; the name is
 * JSON-escaped (control bytes and bytes from 0x7f up as \u00XX). One write
 * on an O_APPEND descriptor per line, so lines never interleave. Returns 0
 * when the line cannot be written, for a null or empty name, for data null
 * with length > 0, for more than 64 KiB of data or a name over 1024 bytes. */
TARMELSVC_API int qav_event_type_occurred(int category, const char *event,
                                          uint32_t length, const void *data);

/* ---- Management variables --------------------------------------------------
 * Read from the configuration store with the variable path as the key
 * (BOOL: the get_bool texts; UINT: decimal 0..4294967295). a..d are
 * accepted and ignored. Return 0 (and *err = 0) when the variable was read;
 * otherwise a non-zero status, also stored in *err: 1 null path or value
 * pointer, 2 missing, 3 not parsable. err may be null. */
TARMELSVC_API int GetVarValueBOOL(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                  const char *path, int32_t *err, uint8_t *value);
TARMELSVC_API int GetVarValueUINT(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                  const char *path, int32_t *err, uint32_t *value);

/* ---- Socket writer ---------------------------------------------------------
 * Writes all bytes as they are (no framing) with send(MSG_NOSIGNAL); retries
 * short writes and EINTR, waits up to 5 s for a full non-blocking descriptor.
 * A descriptor that is not a socket is written with write(2) while SIGPIPE
 * is blocked in the calling thread (a SIGPIPE it raises is discarded). Never
 * raises SIGPIPE. Returns length (0 for length 0), or -1 on error, for a
 * negative descriptor, for data null with length > 0 and above INT_MAX. */
TARMELSVC_API int pm_sent_data(int sock, const void *data, size_t length);

/* ---- NIC configuration -----------------------------------------------------
 * Operation 3 sets the six-byte hardware address mac on device dev
 * (SIOCSIFHWADDR). dev must be 1..IFNAMSIZ-1 bytes without '/', ':', blanks
 * or control bytes, and not "." or "..". flag is ignored. Returns 0 on
 * success, -1 otherwise (errno set); every other operation returns -1. */
TARMELSVC_API int tolv_nicconfig(int operation, const char *dev,
                                 const uint8_t *mac, int flag);

/* ---- File locks ------------------------------------------------------------
 * Exclusive, non-blocking flock(2) on the named file, opened read-only so
 * that any user who may read it may lock it (created if missing with mode
 * 0644 less the umask, never through a symlink, must be a regular file).
 * The lock holds between processes and between two descriptors of one
 * process. The handle is the descriptor (close-on-exec). flags is ignored.
 * Both return 0 on success and -1 otherwise; a failed lock leaves *handle
 * untouched. fl_write_unlock releases the lock and closes the handle. */
TARMELSVC_API int fl_write_lock(const char *path, int flags, int32_t *handle);
TARMELSVC_API int fl_write_unlock(int32_t handle);

/* ---- CRC -------------------------------------------------------------------
 * Standard CRC-32 (as zlib's crc32; "123456789" gives 0xcbf43926). A null
 * buffer gives 0. */
TARMELSVC_API uint32_t calcrc32(const void *buffer, size_t length);

/* ---- Command runners -------------------------------------------------------
 * Each takes a complete shell command line, run by /bin/sh -c; never pass it
 * text from outside. The child gets an empty signal mask, the default
 * SIGPIPE disposition and no descriptor above 2 but a stream's pipe end; the
 * caller's signal dispositions are never changed (thread-safe). Results are
 * the exit status, 128 + N for a command ended by signal N, and -1 when it
 * could not be started (null command too) or was killed at its limit.
 * *_nonblocking: the command runs in its own process group, killed as a
 * whole with SIGKILL when timeout_s seconds pass (timeout_s <= 0: no limit).
 * Streams: mode "r" (read its standard output) or "w" (write its standard
 * input), optionally followed by 'e'; null on failure. Close every stream of
 * proc_popen, proc_popen_nonblocking and secure_popen with secure_pclose,
 * which waits for the command, reaps it and returns its result (-1 for a
 * stream these runners did not open, which is left alone). Children are
 * always reaped; callers must not set SIGCHLD to SIG_IGN nor reap with
 * waitpid(-1). secure_* behave as proc_*. */
TARMELSVC_API int proc_system(const char *command);
TARMELSVC_API int proc_system_nonblocking(const char *command, int timeout_s);
TARMELSVC_API FILE *proc_popen(const char *command, const char *mode);
TARMELSVC_API FILE *proc_popen_nonblocking(const char *command, const char *mode, int timeout_s);
TARMELSVC_API FILE *secure_popen(const char *command, const char *mode);
TARMELSVC_API int secure_pclose(FILE *stream);
TARMELSVC_API int secure_system(const char *command);

/* ---- Validators (1: valid, 0: not valid) -----------------------------------
 * A null pointer is never valid. */

/* family 2 (IPv4): a dotted quad that inet_pton accepts (no leading zeros).
 *   "0.0.0.0" is valid (the empty address). Refused: the rest of 0.0.0.0/8
 *   (RFC 1122 "this network", no host address), 127.0.0.0/8, multicast
 *   224.0.0.0/4, class E 240.0.0.0/4 with 255.255.255.255. When netmask is a
 *   valid netmask (IsValidNetmask), a non-zero address must not be the network
 *   or the broadcast address of its subnet, except for /31 and /32; a null or
 *   invalid netmask is not looked at.
 * family 10 (IPv6): at most 45 characters that inet_pton(AF_INET6) accepts.
 *   The unspecified address "::" is valid (the empty address). Refused: the
 *   loopback ::1 and multicast ff00::/8. netmask is not looked at.
 * Any other family: 0. */
TARMELSVC_API int IsValidAddress(int family, const char *address, const char *netmask);
/* A dotted quad (inet_pton) whose one bits are contiguous from the top,
 * prefix 1..32: "128.0.0.0" .. "255.255.255.255". "0.0.0.0" is refused. */
TARMELSVC_API int IsValidNetmask(const char *netmask);
/* RFC 1123 host name: 1..63 characters in all; labels of 1..63 characters
 * [A-Za-z0-9-], not starting or ending with '-', separated by single dots (no
 * leading or trailing dot); not made of digits and dots only. */
TARMELSVC_API int IsValidHostname(const char *hostname);
/* The empty text is valid (it clears the domain). Otherwise labels as for
 * IsValidHostname, at most 63 characters in all; no trailing dot. */
TARMELSVC_API int IsValidDomain(const char *domain);
/* Six bytes: ff:ff:ff:ff:ff:ff (the clear MAC: back to the default MAC) is
 * valid; otherwise a unicast address (bit 0 of the first byte clear) that is
 * not 00:00:00:00:00:00. */
TARMELSVC_API int IsValidMacAddress(const uint8_t *mac);
/* minimum <= mtu <= 1500. */
TARMELSVC_API int IsValidMtu(uint16_t mtu, uint16_t minimum);
/* Exactly one of 1, 2, 4, 8, 16. */
TARMELSVC_API int IsValidNetSpeed(int8_t speed);
/* 1 or 2. */
TARMELSVC_API int IsValidNetDuplex(int8_t duplex);
/* 1 (no) or 2 (yes). */
TARMELSVC_API int IsValidYesNo(int8_t value);
/* 1..4094. */
TARMELSVC_API int IsValidVLanId(int16_t id);
/* 0..7. */
TARMELSVC_API int IsValidVLanPriority(int8_t priority);
/* 0..128. */
TARMELSVC_API int IsValidPrefix(uint8_t prefix);
/* 0..128. */
TARMELSVC_API int IsValidRoutePrefix(uint8_t prefix);
/* service 0..24 (0 SSH .. 8 DHCPD, 9 unused, 10..24 port-forwarding entries
 * 1..15) and port 1..65535; port 0 and services above 24 are refused. */
TARMELSVC_API int IsValidServicePort(uint32_t port, uint32_t service);

#ifdef __cplusplus
}
#endif

#endif /* TARMELSVC_H */
