/*
 * tarmel - network configuration library of the baseboard management
 * controller.
 *
 * This is the one public header of libtarmel.so. It compiles as C11 and as
 * C++. Every record below is an inter-process format: it is copied byte for
 * byte into and out of the shared configuration segment, so each size and
 * offset is checked at compile time at the end of its definition.
 *
 * Conventions:
 *  - every operation that returns uint32_t returns a status code: 0 is
 *    success, anything else is (class << 16) | detail (TARMEL_E_* below);
 *  - results are written into buffers the caller provides; a null output
 *    pointer is TARMEL_E_INVALID_ARG unless the operation says otherwise;
 *  - text fields are NUL-terminated inside a fixed-size field, and a text
 *    the caller passes for a field (an address, a device or host name, a
 *    DUID, a route entry) is read no further than that field: one that
 *    fills it without a NUL is invalid and refused;
 *  - a setter of a configuration file refuses, with the reader's code, any
 *    value the file's reader would refuse: it never writes one.
 *
 * Threads and fork. Every operation may be called from any thread at any
 * time; the library keeps no thread of its own. Threads of one process are
 * serialised by two process-wide mutexes (segment lock first, INI lock
 * second), processes by the two file locks. A thread that holds the segment
 * (tarmel_attach_shm) or an INI dictionary (tarmel_iniparser_load) must
 * release it on the same thread and call nothing that takes that lock
 * again. The mutexes are taken with calls ThreadSanitizer understands when
 * it runs in the process.
 * fork() in a threaded caller is safe: fork handlers take both mutexes
 * before the fork (each within its usual bound; a mutex the forking thread
 * holds itself is not taken again), and the child starts with both locks
 * free and no lock held, so its first calls proceed at once. A segment
 * attached or a dictionary loaded before the fork is, in the child, a copy
 * that guards nothing: detach or free it there (that releases nothing) and
 * attach or load afresh. posix_spawn and exec run no fork handlers and need
 * none.
 *
 * How long an operation can wait. The segment lock ("/tmp/tarmel_shm.lock"),
 * the INI lock ("/tmp/tarmel_ini.lock"), the port-forwarding script lock and
 * the hand-over words of the segment can be held or kept busy by any local
 * process. Every wait gives up after a fixed time, and all waits of one call
 * together last no longer than the longest single wait among them (time
 * the call spends working does not count), never one limit per retry:
 *  - segment lock (mutex and file lock together): 10 s; a call that finds
 *    the lock busy for that long fails at once with TARMEL_E_SHM;
 *  - INI lock: 20 s (the load fails, reported as TARMEL_E_INI_PARSE);
 *  - change request hand-over (murb_tarmel_ifconfset and every operation
 *    that sends a change request): 3001 tries of 10 ms, at most 33 s;
 *  - port-forwarding busy bit and script lock: 2001 and 2000 tries of
 *    10 ms, at most 22 s each;
 *  - mode switch hand-over (murb_tarmel_netmsetmode,
 *    murb_tarmel_setNetmodeConfigImp): 6001 tries of 10 ms, at most 66 s.
 * Two waits stand apart from these: waiting for a segment that does not
 * exist yet (no peer can remove it) is counted, murb_tarmel_ifconfget tries
 * 2001 times 10 ms apart (about 20 s), the default-MAC operations 20 times a
 * second apart (about 20 s); and announcing a request on /tmp/tarmel_sock
 * adds at most 5 s (the socket's connect and send timeout) after the
 * hand-over.
 * Files that other processes write in /tmp (leases, DDNS results, NC-SI
 * state) are read before any lock is taken and never block the caller.
 */
#ifndef TARMEL_H
#define TARMEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#define TARMEL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TARMEL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(__GNUC__)
#define TARMEL_API __attribute__((visibility("default")))
#else
#define TARMEL_API
#endif

#define TARMEL_CHECK_SIZE(type, size) \
    TARMEL_STATIC_ASSERT(sizeof(type) == (size), #type " must be " #size " bytes")
#define TARMEL_CHECK_OFFSET(type, member, off) \
    TARMEL_STATIC_ASSERT(offsetof(type, member) == (off), #type "." #member " must be at " #off)

/* ======================================================================
 * Status codes
 * ====================================================================== */

#define TARMEL_OK                        0x00000u
/* 0x1: caller arguments and memory */
#define TARMEL_E_INVALID_ARG             0x10000u /* null pointer, number out of range, value refused */
#define TARMEL_E_BUFFER_TOO_SMALL        0x10001u /* size written back, or memory not available */
#define TARMEL_E_OUT_OF_RANGE            0x10002u /* interface mode ID above 8, too many pairs, ... */
/* 0x2: network modes and lookups */
#define TARMEL_E_NOT_FOUND               0x20000u
#define TARMEL_E_MODE_NOT_AVAILABLE      0x20001u
#define TARMEL_E_CHANNEL_NOT_IN_MAP      0x20003u
/* 0x3: devices, kernel tables and file values */
#define TARMEL_E_DEVICE_NOT_FOUND        0x30000u
#define TARMEL_E_DEVICE_TYPE_INVALID     0x30001u
#define TARMEL_E_KERNEL_TABLE            0x30003u
/* 0x4: interface state and readiness */
#define TARMEL_E_IF_NOT_READY            0x40000u
#define TARMEL_E_INVALID_IFID            0x40001u
#define TARMEL_E_LIVE_RECORD             0x40003u
/* 0x5: content of configuration and requests */
#define TARMEL_E_CONFIG_INCONSISTENT     0x50000u
#define TARMEL_E_NOT_SUPPORTED           0x50001u
#define TARMEL_E_SECTION_UNUSABLE        0x50002u
#define TARMEL_E_MODE_COUNT_MISSING      0x50003u
#define TARMEL_E_MODE_LIMIT_MISSING      0x50004u
#define TARMEL_E_MODE_DEVICE_MISSING     0x50005u
#define TARMEL_E_PRIORITY_RANGE          0x50006u
#define TARMEL_E_GLB_HOSTNAME            0x50009u
#define TARMEL_E_GLB_DOMAIN              0x5000au
#define TARMEL_E_GLB_DNS_ENABLE          0x5000bu
#define TARMEL_E_GLB_DDNS_ENABLE         0x5000cu
#define TARMEL_E_GLB_V6DNS_PREF          0x5000du
/* field-by-field faults of an interface change request */
#define TARMEL_E_REQ_IF_ENABLED          0x5000eu
#define TARMEL_E_REQ_LINK_STATUS         0x5000fu
#define TARMEL_E_REQ_MAC                 0x50010u
#define TARMEL_E_REQ_DEF_MAC             0x50011u
#define TARMEL_E_REQ_AUTONEG             0x50012u
#define TARMEL_E_REQ_SPEED               0x50013u
#define TARMEL_E_REQ_DUPLEX              0x50014u
#define TARMEL_E_REQ_MTU                 0x50015u
#define TARMEL_E_REQ_VLAN_ENABLED        0x50016u
#define TARMEL_E_REQ_VLAN_ID             0x50017u
#define TARMEL_E_REQ_VLAN_PRIORITY       0x50018u
#define TARMEL_E_REQ_VLAN_NCSI_FILTER    0x50019u /* NC-SI VLAN filter mode outside 1..3 */
#define TARMEL_E_REQ_V4_ENABLED          0x5001au
#define TARMEL_E_REQ_V4_ADDR             0x5001bu
#define TARMEL_E_REQ_V4_NETMASK          0x5001cu
#define TARMEL_E_REQ_V4_GW               0x5001du
#define TARMEL_E_REQ_V4_DNS1             0x5001eu
#define TARMEL_E_REQ_V4_DNS2             0x5001fu
#define TARMEL_E_REQ_V4_DNS3             0x50020u
#define TARMEL_E_REQ_V4_DDNS             0x50021u
#define TARMEL_E_REQ_V4_ARPRESP          0x50022u
#define TARMEL_E_REQ_V6_ENABLED          0x50023u
#define TARMEL_E_REQ_V6_ADDR             0x50024u
#define TARMEL_E_REQ_V6_PREFIX           0x50025u
#define TARMEL_E_REQ_V6_GW               0x50026u
#define TARMEL_E_REQ_V6_DNS1             0x50027u
#define TARMEL_E_REQ_V6_DNS2             0x50028u
#define TARMEL_E_REQ_V6_DNS3             0x50029u
#define TARMEL_E_REQ_V6_DDNS             0x5002au
#define TARMEL_E_REQ_V6_DISABLE_DENIED   0x5002bu
#define TARMEL_E_REQ_V6_STATELESS_ADDR   0x5002eu
#define TARMEL_E_REQ_V6_STATELESS_PREFIX 0x5002fu
#define TARMEL_E_REQ_V6_DUID             0x50030u
#define TARMEL_E_REQ_V6_TRAFFIC_CLASS    0x50031u
#define TARMEL_E_REQ_V6_HOP_LIMIT        0x50032u
#define TARMEL_E_REQ_V6_ROUTER_ENABLE    0x50033u
#define TARMEL_E_REQ_V6_ROUTER           0x50034u
#define TARMEL_E_REQ_V6_ROUTER_MAC       0x50035u
/* 0x6: NC-SI discovery */
#define TARMEL_E_NCSI_STATE_MISSING      0x60000u
#define TARMEL_E_NCSI_LINE_MALFORMED     0x60002u
#define TARMEL_E_NCSI_PACKAGE_RANGE      0x60003u
#define TARMEL_E_NCSI_CHANNEL_RANGE      0x60004u
#define TARMEL_E_NCSI_STATE_LETTER       0x60005u
#define TARMEL_E_NCSI_LINK_LETTER        0x60006u
#define TARMEL_E_NCSI_TOO_MANY_LINES     0x60007u
/* 0x7: platform configuration store and event service */
#define TARMEL_E_STORE                   0x70000u
#define TARMEL_E_EVENT                   0x70001u
/* 0xA: storage, shared segment and daemon */
#define TARMEL_E_INI_SET                 0xA0000u
#define TARMEL_E_INI_PARSE               0xA0001u
#define TARMEL_E_INI_KEY                 0xA0002u
#define TARMEL_E_SHM                     0xA0003u
#define TARMEL_E_DAEMON_NOT_READY        0xA0004u
#define TARMEL_E_PERMISSION_DENIED       0xA0005u /* the daemon takes changes from root and group tarmel-control */
/* 0xB: NIC programming */
#define TARMEL_E_MAC_PROGRAM             0xB0000u
/* 0xC: service port conflicts, 0xC0000 + service number */
#define TARMEL_E_PORT_IN_USE             0xC0000u
/* outside the scheme: port not valid for its service (port checks) */
#define TARMEL_PORT_INVALID              26u

/* ======================================================================
 * Leave-unchanged markers of change requests
 * ====================================================================== */

#define LAN_NOCHANGE 0
#define LAN_FALSE    1
#define LAN_TRUE     2

#define TARMEL_TEXT_NOCHANGE   27     /* first byte of a text field */
#define TARMEL_U16_NOCHANGE    32768u /* prefix lengths, traffic class, hop limit */
#define TARMEL_U8_NOCHANGE     128u   /* VLAN priority, NC-SI filter, enables */

#define TARMEL_MAX_IF          4      /* abstract interface IDs 1..4 */
#define TARMEL_V6_STATELESS_MAX 18
#define TARMEL_V4_ADDR_LEN     16
#define TARMEL_V6_ADDR_LEN     46

/* ======================================================================
 * Configuration records
 * ====================================================================== */

/* One IPv6 address entry, 54 bytes. */
typedef struct {
    char     szAddr[46];
    uint16_t PrefL;
    uint16_t u16Scope;
    uint8_t  u8Source;
    uint8_t  AddrEna;
    uint8_t  u8Status;
    uint8_t  u8Reserved;
} TARMEL_V6ADDR;
TARMEL_CHECK_SIZE(TARMEL_V6ADDR, 54);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDR, PrefL, 46);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDR, u16Scope, 48);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDR, u8Source, 50);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDR, AddrEna, 51);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDR, u8Status, 52);

/* One IPv6 router entry, 100 bytes. */
typedef struct {
    char     szAddr[46];
    uint8_t  au8MAC[6];
    uint16_t u16PrefixLen;
    char     szPrefixValue[46];
} TARMEL_V6ROUTER;
TARMEL_CHECK_SIZE(TARMEL_V6ROUTER, 100);
TARMEL_CHECK_OFFSET(TARMEL_V6ROUTER, au8MAC, 46);
TARMEL_CHECK_OFFSET(TARMEL_V6ROUTER, u16PrefixLen, 52);
TARMEL_CHECK_OFFSET(TARMEL_V6ROUTER, szPrefixValue, 54);

typedef struct {
    uint8_t  au8MAC[6];
    uint8_t  AutoNeg;
    uint8_t  Speed;
    uint8_t  Duplex;
    uint8_t  u8Reserved;
    uint16_t MTU;
    uint8_t  au8DefMAC[6];
} TARMEL_IFDEV;
TARMEL_CHECK_SIZE(TARMEL_IFDEV, 18);

typedef struct {
    uint8_t  u8Enabled;
    uint8_t  u8Reserved;
    uint16_t u16ID;
    uint8_t  u8Priority;
    uint8_t  NCSIFilter;
} TARMEL_IFVLAN;
TARMEL_CHECK_SIZE(TARMEL_IFVLAN, 6);

typedef struct {
    uint8_t  u8Enabled;
    uint8_t  u8Reserved;
    uint16_t DHCP;
    uint16_t DHCPMask;
    char     addr[16];
    char     Netmask[16];
    char     szGW[16];
    char     szDNS1[16];
    char     szDNS2[16];
    char     szDNS3[16];
    uint8_t  DDNS;
    uint8_t  ArpResp;
} TARMEL_IFIPV4;
TARMEL_CHECK_SIZE(TARMEL_IFIPV4, 104);

/*
 * The IPv6 group of TARMEL_IFCONF. In the record its first three fields
 * (offsets 200..205) and the rest (offsets 1340..1921) are separated by the
 * address entries ifIPv6_linklocal, ifIPv6_static, ifIPv6_dhcp and
 * ifIPv6_stateless (offsets 206..1339). The group therefore spans the whole
 * range 200..1921, and the address entries occupy its member
 * _au8AddrEntries, which is only a placeholder: read and write the entries
 * through their own names (see TARMEL_IFCONF).
 */
typedef struct {
    uint8_t  u8Enabled;
    uint8_t  u8Reserved;
    uint16_t AutoConf;
    uint16_t AutoConfMask;
    uint8_t  _au8AddrEntries[1134];
    char     szGW[46];
    char     szDNS1[46];
    char     szDNS2[46];
    char     szDNS3[46];
    uint8_t  DDNS;
    uint8_t  u8Reserved2;
    char     szDUID[390];
    uint16_t u16TrafficClass;
    uint16_t u16HopLimit;
    uint8_t  u8RouterEnable;
    uint8_t  u8Reserved3;
} TARMEL_IFIPV6;
TARMEL_CHECK_SIZE(TARMEL_IFIPV6, 1722);

/*
 * Configuration of one abstract interface, 2388 bytes.
 *
 * Layout: the record is a union of two views of the same bytes, both
 * anonymous (C11 anonymous members), so every field is reached by its own
 * name: r.ifIPv4.addr, r.ifIPv6.szGW, r.ifIPv6_static.PrefL,
 * r.ifIPv6_stateless[3].szAddr, ... The first view holds every field except
 * the IPv6 address entries; the second view skips the first 206 bytes and
 * holds those entries, which sit inside the ifIPv6 group in the first view.
 */
typedef struct {
    union {
        struct {
            uint8_t         u8ConfigID;
            uint8_t         u8IfEnabled;
            uint8_t         u8LinkStatus;
            char            szDevName[64];
            uint8_t         u8Reserved;
            TARMEL_IFDEV    ifDev;
            TARMEL_IFVLAN   ifVlan;
            TARMEL_IFIPV4   ifIPv4;
            uint32_t        u32UsbAddrSave;
            TARMEL_IFIPV6   ifIPv6;
            TARMEL_V6ROUTER ifIPv6_router_static[2];
            TARMEL_V6ROUTER ifIPv6_router_dynamic[2];
            char            szHostName[64];
            uint8_t         au8Reserved[2];
        };
        struct {
            uint8_t         _au8Head[206];
            TARMEL_V6ADDR   ifIPv6_linklocal;
            TARMEL_V6ADDR   ifIPv6_static;
            TARMEL_V6ADDR   ifIPv6_dhcp;
            TARMEL_V6ADDR   ifIPv6_stateless[18];
        };
    };
} TARMEL_IFCONF;
TARMEL_CHECK_SIZE(TARMEL_IFCONF, 2388);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, u8ConfigID, 0);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, u8IfEnabled, 1);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, u8LinkStatus, 2);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, szDevName, 3);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifDev.au8MAC, 68);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifDev.AutoNeg, 74);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifDev.Speed, 75);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifDev.Duplex, 76);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifDev.MTU, 78);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifDev.au8DefMAC, 80);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifVlan.u8Enabled, 86);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifVlan.u16ID, 88);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifVlan.u8Priority, 90);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifVlan.NCSIFilter, 91);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.u8Enabled, 92);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.DHCP, 94);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.DHCPMask, 96);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.addr, 98);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.Netmask, 114);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.szGW, 130);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.szDNS1, 146);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.szDNS2, 162);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.szDNS3, 178);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.DDNS, 194);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv4.ArpResp, 195);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, u32UsbAddrSave, 196);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.u8Enabled, 200);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.AutoConf, 202);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.AutoConfMask, 204);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6_linklocal, 206);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6_static, 260);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6_static.PrefL, 306);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6_static.AddrEna, 311);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6_dhcp, 314);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6_stateless, 368);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.szGW, 1340);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.szDNS1, 1386);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.szDNS2, 1432);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.szDNS3, 1478);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.DDNS, 1524);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.szDUID, 1526);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.u16TrafficClass, 1916);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.u16HopLimit, 1918);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6.u8RouterEnable, 1920);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6_router_static, 1922);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, ifIPv6_router_dynamic, 2122);
TARMEL_CHECK_OFFSET(TARMEL_IFCONF, szHostName, 2322);

/* Global host name, domain and DNS settings, 195 bytes. */
typedef struct {
    char    szHostName[64];
    char    szDomainName[64];
    uint8_t u8DNSEnable;   /* 0 no change, 1 no, 2 yes */
    uint8_t u8DDNSEnable;  /* 0 no change, 1 no, 2 yes, 3 by_interface */
    uint8_t u8V6DNSPref;   /* 0 no change, 1 no, 2 yes */
    uint8_t au8GlbReserved[64];
} TARMEL_GLBCONF;
TARMEL_CHECK_SIZE(TARMEL_GLBCONF, 195);
TARMEL_CHECK_OFFSET(TARMEL_GLBCONF, szDomainName, 64);
TARMEL_CHECK_OFFSET(TARMEL_GLBCONF, u8DNSEnable, 128);
TARMEL_CHECK_OFFSET(TARMEL_GLBCONF, u8DDNSEnable, 129);
TARMEL_CHECK_OFFSET(TARMEL_GLBCONF, u8V6DNSPref, 130);
TARMEL_CHECK_OFFSET(TARMEL_GLBCONF, au8GlbReserved, 131);

/* Port-forwarding entry, 182 bytes. */
typedef struct {
    uint8_t  u8Enable;          /* 2 yes, 1 no */
    char     szServiceName[64];
    uint8_t  u8ProtoIPver;      /* 0x01 TCP, 0x02 UDP, 0x40 IPv4, 0x80 IPv6 */
    uint8_t  u8IngressIfID;
    uint8_t  u8Reserved;
    uint16_t u16IngressPort;
    char     szEgressAddr[46];
    uint16_t u16EgressPort;
    char     szEventText[64];
} TARMEL_PFW_ENTRY;
TARMEL_CHECK_SIZE(TARMEL_PFW_ENTRY, 182);
TARMEL_CHECK_OFFSET(TARMEL_PFW_ENTRY, szServiceName, 1);
TARMEL_CHECK_OFFSET(TARMEL_PFW_ENTRY, u8ProtoIPver, 65);
TARMEL_CHECK_OFFSET(TARMEL_PFW_ENTRY, u8IngressIfID, 66);
TARMEL_CHECK_OFFSET(TARMEL_PFW_ENTRY, u16IngressPort, 68);
TARMEL_CHECK_OFFSET(TARMEL_PFW_ENTRY, szEgressAddr, 70);
TARMEL_CHECK_OFFSET(TARMEL_PFW_ENTRY, u16EgressPort, 116);
TARMEL_CHECK_OFFSET(TARMEL_PFW_ENTRY, szEventText, 118);

/* Interface-mode record (one per interface mode ID 0..8), 44 bytes. */
typedef struct {
    uint8_t  au8Opaque[16];
    uint32_t u32ChannelCount;
    uint32_t u32InterfaceModeID;
    uint8_t  u8ChannelBase;
    uint8_t  au8Reserved1[3];
    uint32_t ncsiInternalChannelIdMap;
    uint8_t  u8PkgId;
    uint8_t  au8Reserved2[3];
    uint32_t workingNcsiInternalChannel; /* 0xFFFFFFFF: none */
    uint8_t  u8Available;
    uint8_t  au8Reserved3[3];
} TARMEL_NETMODEIF;
TARMEL_CHECK_SIZE(TARMEL_NETMODEIF, 44);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEIF, u32ChannelCount, 16);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEIF, u32InterfaceModeID, 20);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEIF, u8ChannelBase, 24);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEIF, ncsiInternalChannelIdMap, 28);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEIF, u8PkgId, 32);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEIF, workingNcsiInternalChannel, 36);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEIF, u8Available, 40);

/* ======================================================================
 * Shared configuration segment
 * ====================================================================== */

#define TARMEL_SHM_KEY   0x74726d6c
#define TARMEL_SHM_SIZE  22676
#define TARMEL_PFW_MAX   15
#define TARMEL_NETMODEIF_MAX 9

typedef struct {
    uint32_t         u32NetModeChangeMask;
    uint16_t         u16ConfChangeMask;
    uint8_t          u8CurNetMode;
    TARMEL_GLBCONF   sGlbConfPending;
    TARMEL_GLBCONF   sGlbConfCurrent;
    uint8_t          au8Unused1[3];
    TARMEL_IFCONF    asIfConfPending[4];
    TARMEL_IFCONF    asIfConfCurrent[4];
    uint8_t          aau8DefMAC[4][6];
    uint8_t          u8PfwEnable;
    uint8_t          u8Unused2;
    uint16_t         pfwProcessLock;
    uint8_t          au8PfwEntryState[15];
    uint8_t          u8Unused3;
    TARMEL_PFW_ENTRY asPfwEntry[15];
    uint16_t         u16StaticReqMask;
    TARMEL_NETMODEIF asNetModeIf[9];
} TARMEL_SHM;
TARMEL_CHECK_SIZE(TARMEL_SHM, 22676);
TARMEL_CHECK_OFFSET(TARMEL_SHM, u16ConfChangeMask, 4);
TARMEL_CHECK_OFFSET(TARMEL_SHM, u8CurNetMode, 6);
TARMEL_CHECK_OFFSET(TARMEL_SHM, sGlbConfPending, 7);
TARMEL_CHECK_OFFSET(TARMEL_SHM, sGlbConfCurrent, 202);
TARMEL_CHECK_OFFSET(TARMEL_SHM, asIfConfPending, 400);
TARMEL_CHECK_OFFSET(TARMEL_SHM, asIfConfCurrent, 9952);
TARMEL_CHECK_OFFSET(TARMEL_SHM, aau8DefMAC, 19504);
TARMEL_CHECK_OFFSET(TARMEL_SHM, u8PfwEnable, 19528);
TARMEL_CHECK_OFFSET(TARMEL_SHM, pfwProcessLock, 19530);
TARMEL_CHECK_OFFSET(TARMEL_SHM, au8PfwEntryState, 19532);
TARMEL_CHECK_OFFSET(TARMEL_SHM, asPfwEntry, 19548);
TARMEL_CHECK_OFFSET(TARMEL_SHM, u16StaticReqMask, 22278);
TARMEL_CHECK_OFFSET(TARMEL_SHM, asNetModeIf, 22280);

/* Segment primitives. The attach returns the segment with the segment lock
 * held; every attach is followed by one detach on the same thread. The
 * attach waits at most 10 s for the lock (NULL after that). A detach while
 * this process holds no segment lock (a second detach, or in the child of
 * a fork) only detaches the address. */
TARMEL_API uint32_t tarmel_create_shm(void);
TARMEL_API void *tarmel_attach_shm(void);
TARMEL_API void tarmel_detach_shm(void *address);

/* Copy the record in force of abstract interface absIFId (1..4). Waits up
 * to about 20 s for a segment that does not exist yet; a segment lock that
 * stays busy ends it after one 10 s wait (TARMEL_E_SHM). */
TARMEL_API uint32_t murb_tarmel_ifconfget(uint8_t absIFId, TARMEL_IFCONF *out);
/* Copy the global record in force (one attach: at most 10 s). */
TARMEL_API uint32_t murb_tarmel_glbconfget(TARMEL_GLBCONF *out);

/* Data-init: fill a change request that changes nothing. *size holds the
 * buffer size; when too small it receives the size needed (0x10001). */
TARMEL_API uint32_t murb_tarmel_ifconfdatainit(TARMEL_IFCONF *record, uint16_t *size);
TARMEL_API uint32_t murb_tarmel_glbconfdatainit(TARMEL_GLBCONF *record, uint16_t *size);
TARMEL_API uint32_t murb_tarmel_routerconfdatainit(TARMEL_V6ROUTER *record, uint16_t *size);

/* ======================================================================
 * Diagnostic log: /tmp/network_config/network.log
 * ====================================================================== */

/* Trace switch for logTARMELTrace; the host process sets it. */
TARMEL_API extern uint8_t g_bTrace;

/* Write one line if (level & 0xDF) is non-zero. */
TARMEL_API uint32_t debug(uint32_t level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* Trace line: level 3 warning, level 4 error; only while g_bTrace != 0. */
TARMEL_API void logTARMELTrace(int32_t level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
/* Record the link state of interface index 0..3, logging changes. */
TARMEL_API void link_record(int32_t ifIndex, uint32_t linkUp);

/* ======================================================================
 * Token tables
 * ====================================================================== */

typedef struct {
    uint8_t id;
    char    name[64];
} STRING_TOKEN;
TARMEL_CHECK_SIZE(STRING_TOKEN, 65);
TARMEL_CHECK_OFFSET(STRING_TOKEN, name, 1);

/* Tri-state settings and booleans: 2 "yes", 1 "no", 3 "by_interface". */
TARMEL_API extern const STRING_TOKEN asConfBoolean[3];
TARMEL_API extern const uint8_t asConfBoolean_size;
/* Bits of ifIPv4.DHCP. */
TARMEL_API extern const STRING_TOKEN asv4DhcpOpt[6];
TARMEL_API extern const uint8_t asv4DhcpOpt_size;
/* Bits of ifIPv6.AutoConf. */
TARMEL_API extern const STRING_TOKEN asv6AutoConfOpt[5];
TARMEL_API extern const uint8_t asv6AutoConfOpt_size;
/* Bits of ifIPv6.u8RouterEnable. */
TARMEL_API extern const STRING_TOKEN asv6RouterConfOpt[2];
TARMEL_API extern const uint8_t asv6RouterConfOpt_size;
/* Auto-negotiation: 2 "on", 1 "off". */
TARMEL_API extern const STRING_TOKEN asAcceptDevAutoNeg[2];
TARMEL_API extern const uint8_t asAcceptDevAutoNeg_size;
/* Device speeds, one bit each: "10" .. "10000". */
TARMEL_API extern const STRING_TOKEN asAcceptDevSpeed[5];
TARMEL_API extern const uint8_t asAcceptDevSpeed_size;
/* Duplex: 1 "full", 2 "half". */
TARMEL_API extern const STRING_TOKEN asAcceptDevDuplex[2];
TARMEL_API extern const uint8_t asAcceptDevDuplex_size;
/* Device types of the network mode file. */
TARMEL_API extern const STRING_TOKEN asAcceptDevType[4];
TARMEL_API extern const uint8_t asAcceptDevType_size;
/* Bonding modes of the network mode file. */
TARMEL_API extern const STRING_TOKEN asAcceptDevBondMode[2];
TARMEL_API extern const uint8_t asAcceptDevBondMode_size;
/* Protocol bits of a port-forwarding entry: 1 "TCP", 2 "UDP". */
TARMEL_API extern const STRING_TOKEN aspfwprotocol[2];
TARMEL_API extern const uint8_t aspfwprotocol_size;
/* IP version bits of a port-forwarding entry: 0x40 "IPv4", 0x80 "IPv6". */
TARMEL_API extern const STRING_TOKEN aspfwIPver[2];
TARMEL_API extern const uint8_t aspfwIPver_size;
/* Names of the network configuration properties 0..12, for log lines. */
TARMEL_API extern const char *const TARMEL_NETWORKCONF_PROP_STRING[13];

/* Id of the first of count entries named exactly name; 0 when none. */
TARMEL_API uint8_t string_token_get_id(const STRING_TOKEN *table, uint32_t count, const char *name);
/* Name of the first of count entries with the given id; NULL when none. */
TARMEL_API const char *string_token_get_string(const STRING_TOKEN *table, uint32_t count, uint32_t id);

/* @@TOKENS@@ token tables and lookups go here */

/* ======================================================================
 * Address helpers and validators
 * ====================================================================== */

/* The clear MAC address ff:ff:ff:ff:ff:ff (6 constant bytes). */
TARMEL_API const uint8_t *murb_tarmel_clearmac(void);
/* The no-change MAC address 01:00:00:00:00:00 (6 constant bytes). */
TARMEL_API const uint8_t *murb_tarmel_nochangemac(void);
/* 1 if the 6 bytes are the no-change MAC address, else 0 (NULL: 0). */
TARMEL_API int IsNoChangeMacAddress(const uint8_t *mac);
/* 1 if the IPv6 text is empty or exactly "::" (NULL counts as empty). */
TARMEL_API int IsNullV6Addr(const char *text);
/* Prefix length 0..128 of a 16-byte binary mask; 255 if not contiguous or NULL. */
TARMEL_API uint8_t Netmask2Prefix(const uint8_t *mask16);
/* Rewrite text (family 2 or 10) in canonical form, or empty it when it does not parse. */
TARMEL_API void NormalizeAddress(int family, char *text, size_t size);
/* Set szAddr to "::" and PrefL to 0. */
TARMEL_API void IPv6ClearAddr(TARMEL_V6ADDR *entry);
/* Set both address texts to "::" (zero-filled) and the prefix length to 0; MAC kept. */
TARMEL_API void IPv6ClearRouter(TARMEL_V6ROUTER *router);
/* Fill ifIPv6_linklocal with the EUI-64 link-local address of ifDev.au8MAC, prefix 64. */
TARMEL_API void GenV6LinkLocal(TARMEL_IFCONF *conf);
/* Fixed link-local address from the store's logical_slot_id for "eth0"/"eth1";
 * waits up to 181 s for the key. Nonzero when ifIPv6_linklocal was written. */
TARMEL_API int zvkGenV6LinkLocal(const char *ifName, TARMEL_IFCONF *conf);
/* Mark the host peer MAC locally administered (in place) and keep its
 * link-local address under watchdog_arpecho_finish_v6 when that key exists. */
TARMEL_API void SetOSMinitorV6LLA(uint8_t *mac);
/* Write the "nameserver" lines of one interface to out; 1 if the six DNS
 * texts differ from lastConf's (lastConf then takes them), else 0. */
TARMEL_API int ApplyDNSConf(const TARMEL_IFCONF *newConf, TARMEL_IFCONF *lastConf, FILE *out,
                            const char *ifName, uint8_t v6DnsPref);
/* Parse "addr/len" or "default" (route is modified): 0 invalid, 1 default, 2 host, 3 network. */
TARMEL_API int parse_route_entry(char *route, char *net, size_t netSize, char *mask, size_t maskSize);
/* 0-terminated heap list of the IDs of processes named name (free() it); NULL if none. */
TARMEL_API int32_t *find_pid_by_name(const char *name);
/* First process named name that has arg among its command-line words; -1 if none. */
TARMEL_API int32_t GetPid(const char *name, const char *arg);
/* 1 if text is an IPv6 prefix ending in "::" (empty text is valid). */
TARMEL_API int IsValidPrefixValue(const char *text);
/* 1 if bit 15 of the IPv4 DHCP option bits is clear. */
TARMEL_API int IsValidDHCPv4(uint16_t options);
/* 1 if bit 15 of the IPv6 auto-configuration bits is clear. */
TARMEL_API int IsValidAutoConfv6(uint16_t options);
/* 1 if 1 <= value <= 255. */
TARMEL_API int isValidDHCPT1(uint32_t value);
/* 1 if value <= 65535. */
TARMEL_API int isValidDHCPT2(uint32_t value);
/* 1 if value <= 65535. */
TARMEL_API int isValidDHCPT3(uint32_t value);
/* 1 if text is a DUID keyword, "0:0:0:0:0:0", empty, or hex bytes of type 1..4. */
TARMEL_API int IsValidDUIDString(const char *text);
/* 1 if the IPv6 text lies in fe80::/10. */
TARMEL_API int IsLinkLocalAddr(const char *text);

/* @@MISC@@ address helpers and validators go here */

/* ======================================================================
 * Change requests and validation
 * ====================================================================== */

/* Size of the change request message announced on /tmp/tarmel_sock:
 * byte 0 the global code, bytes 1..4 the interface codes (1 user request,
 * 4 dynamic request), bytes 5..132 the requester tag (NUL-terminated). */
#define TARMEL_CHANGE_MSG_SIZE 133

/* Request a change of abstract interface absIFId (1..4) on behalf of a user.
 * request is a record from murb_tarmel_ifconfdatainit with the changed
 * fields set; the check may adjust its IPv6 gateway and static routers.
 * tag names the requester (cut to 127 characters). Waits at most 33 s in
 * all (hand-over and locks together). */
TARMEL_API uint32_t murb_tarmel_ifconfset(int32_t absIFId, TARMEL_IFCONF *request, const char *tag);
/* The same with the request kind: dynamic 0 is a user request, non-zero an
 * update of the system itself, which yields to a user request of the same
 * interface that the daemon has not yet taken. */
TARMEL_API uint32_t tarmel_ifconfset_imp(int32_t absIFId, TARMEL_IFCONF *request, uint32_t dynamic,
                                         const char *tag);
/* Request a change of the global record (from murb_tarmel_glbconfdatainit). */
TARMEL_API uint32_t murb_tarmel_glbconfset(TARMEL_GLBCONF *request, const char *tag);
TARMEL_API uint32_t tarmel_glbconfset_imp(TARMEL_GLBCONF *request, int32_t dynamic, const char *tag);
/* Check every field that request changes against the record in force of
 * absIFId; 0 when it may be handed over, else the code of the first fault.
 * On success the requested-change report is written to the log. */
TARMEL_API uint32_t murb_tarmel_ifconfcheck(uint32_t absIFId, TARMEL_IFCONF *request);
/* Requested-change report: the interface part when request and reference
 * are both given, the global part when global is given (NULLs allowed). */
TARMEL_API void tarmel_request_dump(const TARMEL_IFCONF *request, const TARMEL_IFCONF *reference,
                                    const TARMEL_GLBCONF *global);
/* "LAN_NOCHANGE", "LAN_FALSE", "LAN_TRUE" for 0, 1, 2; "" otherwise. */
TARMEL_API const char *tarmel_lan_name(uint8_t value);
/* Announce a change request message (TARMEL_CHANGE_MSG_SIZE bytes) to the
 * daemon; failures are logged only. */
TARMEL_API void send_event_to_tarmel(const uint8_t *message);

/* @@REQUESTS@@ change requests go here */

/* ======================================================================
 * Configuration files
 * ====================================================================== */

/* An iniparser dictionary (opaque here; iniparser's own header defines it). */
typedef struct _dictionary_ dictionary;

/* Load an INI file under the INI lock (one lock for all INI files, held by
 * one thread of one process). NULL when the lock cannot be had or the file
 * cannot be parsed; otherwise the caller holds the lock until it calls
 * tarmel_iniparser_freedict. A thread must not load a second file while it
 * holds one. Waits at most 20 s for the lock. */
TARMEL_API dictionary *tarmel_iniparser_load(const char *path);
/* Free a loaded dictionary and release the INI lock; NULL is ignored. In a
 * process that holds no INI lock (the child of a fork) only the memory is
 * freed. */
TARMEL_API void tarmel_iniparser_freedict(dictionary *d);
/* The dictionary as INI text (malloc'ed, NUL-terminated, freed by the
 * caller with free()); *length receives its length. NULL (length 0) when
 * memory ran out. */
TARMEL_API char *tarmel_ini2buf(dictionary *d, uint32_t *length);

/* The two configuration files keep their last text that loaded beside them
 * ("<file>.last-good"). A load of a file the parser refuses (or that is no
 * regular file) reads that copy instead; the refused file is kept for
 * inspection as "<file>.broken-<UTC time>", and the next save writes a good
 * file again. */
#define TARMEL_INI_TEXT_MAX 128
#define TARMEL_INI_PATH_MAX 256
typedef struct {
    uint8_t u8Refused;                 /* 1: the parser refuses the file, or it is no regular file */
    uint8_t u8CopyUsed;                /* 1: loads read the last-good copy instead */
    uint32_t u32Line;                  /* the first line refused (1-based); 0: no line is to blame */
    uint32_t u32Lines;                 /* how many lines are refused */
    char szLine[TARMEL_INI_TEXT_MAX];  /* its text (cut), or why the file cannot be read */
    int64_t s64CopyTime;               /* when the copy was written (Unix seconds); 0: no copy */
    char szKept[TARMEL_INI_PATH_MAX];  /* the refused file kept for inspection; "" when none */
} TARMEL_INI_STATE;
/* How the INI file at path stands. 0, or TARMEL_E_INVALID_ARG; a missing
 * file is not refused (the loaders report it). */
TARMEL_API uint32_t tarmel_ini_file_state(const char *path, TARMEL_INI_STATE *out);
/* Lenient loads on the calling thread (a linter's): a file the parser
 * refuses is loaded without the lines it refuses, never from the copy. */
TARMEL_API void tarmel_ini_set_lenient(int on);

/* Sections ifconfig-N of net_config.ini (N: configuration ID). */
TARMEL_API uint32_t tarmel_netconfig_load_netconfig(int32_t configID, TARMEL_IFCONF *out);
TARMEL_API uint32_t tarmel_netconfig_save_netconfig(int32_t configID, const TARMEL_IFCONF *record);
/* Add the IPv6 keys an older section lacks. */
TARMEL_API uint32_t tarmel_netconfig_errata56_check(int32_t configID);

/* Header and glbconfig sections of net_config.ini. */
TARMEL_API uint32_t tarmel_netconfig_load_current_netmode(uint8_t *netmode);
TARMEL_API uint32_t tarmel_netconfig_save_current_netmode(int32_t netmode);
TARMEL_API uint32_t tarmel_netconfig_load_number_imp(uint8_t *number);
TARMEL_API uint32_t tarmel_netconfig_load_delay(uint8_t *delay);
TARMEL_API uint32_t tarmel_netconfig_save_delay(uint32_t delay);
/* Store the apply delay and announce it to the daemon (event service). */
TARMEL_API uint32_t murb_tarmel_setapplydelay(uint32_t delay);
TARMEL_API uint32_t tarmel_netconfig_load_global_imp(TARMEL_GLBCONF *out);
TARMEL_API uint32_t tarmel_netconfig_load_global(TARMEL_GLBCONF *out);
TARMEL_API uint32_t tarmel_netconfig_save_global(const TARMEL_GLBCONF *record);

/* @@FILES@@ INI access and file sections go here */

/* ======================================================================
 * Network modes and NC-SI
 * ====================================================================== */

/* ---- network modes ----------------------------------------------------
 * netmode_conf.ini describes the network modes; net mode numbers are
 * 1..header:netmode_num (at most 32). A mode switch is requested by
 * interface mode ID 0..8 (0 shared on-board NC-SI package, 1 dedicated
 * port, 2..8 plug-in card package ID-2). NC-SI channel IDs hold the package
 * in bits 7..5 and the internal channel in bits 4..0. */

#define TARMEL_NETMODE_MAX               32 /* net modes of netmode_conf.ini */
#define TARMEL_NETMODE_DEV_MAX           16 /* devices of one net mode */
#define TARMEL_NETMODE_ABS_MAX           4  /* abstract interfaces of one net mode */
#define TARMEL_MAX_INTERFACE_NETMODE_N   8  /* highest interface mode ID */
#define TARMEL_NCSI_INTERNAL_CHANNELS    9  /* entries of ncsi_internal_channel */

#define TARMEL_DEVTYPE_DEDICATED 1
#define TARMEL_DEVTYPE_NCSI      2
#define TARMEL_DEVTYPE_USB       3
#define TARMEL_DEVTYPE_BONDING   4

#define TARMEL_BONDMODE_FAILOVER    1
#define TARMEL_BONDMODE_LOADBALANCE 2

/* Device descriptor of one device of a net mode, 94 bytes; the list
 * operation stores them back to back. Bytes not set are 0. */
typedef struct {
    uint8_t u8DevID;             /* device number M */
    uint8_t u8Type;              /* TARMEL_DEVTYPE_* */
    char    szDevName[64];       /* operating-system interface name */
    union {
        struct {                 /* not BONDING */
            uint8_t u8AutoNeg;   /* 1 "off" listed, 2 "on" listed */
            uint8_t u8Speed;     /* 1 10, 2 100, 4 1000, 8 2500, 16 10000 */
            uint8_t u8Duplex;    /* 1 "full", 2 "half" */
        };
        uint8_t au8BondDev[16];  /* BONDING: members, primary first, 0 after the last */
    };
    uint8_t u8BondMode;          /* TARMEL_BONDMODE_*; 0 for other types */
    uint8_t u8NCSIChannel;       /* NC-SI channel ID (plus the shift when enabled) */
    uint8_t u8NCSISpecialShift;
    uint8_t au8NCSIInternalChannel[9]; /* one per interface mode ID 0..8 */
} TARMEL_DEVDESC;
TARMEL_CHECK_SIZE(TARMEL_DEVDESC, 94);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, u8Type, 1);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, szDevName, 2);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, u8AutoNeg, 66);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, u8Speed, 67);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, u8Duplex, 68);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, au8BondDev, 66);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, u8BondMode, 82);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, u8NCSIChannel, 83);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, u8NCSISpecialShift, 84);
TARMEL_CHECK_OFFSET(TARMEL_DEVDESC, au8NCSIInternalChannel, 85);

/* Abstract interface descriptor, 68 bytes; stored back to back by the list
 * operation. */
typedef struct {
    uint8_t u8AbsIFId;     /* abstract interface ID A */
    uint8_t u8DevID;       /* device number backing it, 1..16 */
    uint8_t u8ConfigID;    /* configuration ID (ifconfig-N of net_config.ini), 1..16 */
    char    szIfName[64];
    uint8_t u8Reserved;    /* always 0 */
} TARMEL_ABSDESC;
TARMEL_CHECK_SIZE(TARMEL_ABSDESC, 68);
TARMEL_CHECK_OFFSET(TARMEL_ABSDESC, u8DevID, 1);
TARMEL_CHECK_OFFSET(TARMEL_ABSDESC, u8ConfigID, 2);
TARMEL_CHECK_OFFSET(TARMEL_ABSDESC, szIfName, 3);
TARMEL_CHECK_OFFSET(TARMEL_ABSDESC, u8Reserved, 67);

/* File-level readers and setters of netmode_conf.ini (each loads the file
 * afresh under the INI lock; setters write back only a changed text). */
TARMEL_API uint32_t tarmel_netmode_get_netmode_descriptor(int32_t netmode, uint8_t *devNum, uint8_t *absIfNum);
TARMEL_API uint32_t tarmel_netmode_get_device_descriptor(int32_t netmode, int32_t devId, TARMEL_DEVDESC *out);
/* The nine ncsi_internal_channel entries of a device (9 bytes). */
TARMEL_API uint32_t tarmel_netmode_get_ncsi_internal_channel(int32_t netmode, int32_t devId, uint8_t *channels);
TARMEL_API uint32_t tarmel_netmode_get_abstract_interface_descriptor(int32_t netmode, int32_t absIFId,
                                                                     TARMEL_ABSDESC *out);
/* supported: bit n-1 for every mode 1..netmode_num; enabled: the modes of
 * header:netmode_enabled. */
TARMEL_API uint32_t tarmel_netmode_get_netmode_bitmask(uint32_t *supported, uint32_t *enabled);
/* Route entry index of an abstract interface into a 64-byte buffer. */
TARMEL_API uint32_t tarmel_netmode_get_route_entry(int32_t netmode, int32_t absIFId, int32_t index, char *out);
TARMEL_API uint32_t tarmel_netmode_set_abs_map(int32_t netmode, int32_t absIFId, int32_t devId);
/* members: 16 bytes, primary first, 0-terminated when shorter. */
TARMEL_API uint32_t tarmel_netmode_set_bonded(int32_t netmode, int32_t devId, const uint8_t *members);
TARMEL_API uint32_t tarmel_netmode_set_netmode_enable(uint32_t enabledMask);

/* Public readers: the same as the file-level descriptors. */
TARMEL_API uint32_t murb_tarmel_netmgetdes(int32_t netmode, uint8_t *devNum, uint8_t *absIfNum);
TARMEL_API uint32_t murb_tarmel_netmdevgetdes(int32_t netmode, int32_t devId, TARMEL_DEVDESC *out);
TARMEL_API uint32_t murb_tarmel_netmifgetdes(int32_t netmode, int32_t absIFId, TARMEL_ABSDESC *out);
/* All device descriptors of a mode. *pu32BufSize holds the bytes offered;
 * when too small it receives the bytes needed (count x 94) and 0x10001 is
 * returned; on success it holds the bytes used. */
TARMEL_API uint32_t murb_tarmel_netmgetdev(int32_t netmode, uint8_t *pu8DevNum, TARMEL_DEVDESC *psDevDescriptor,
                                           uint32_t *pu32BufSize);
/* All abstract interface descriptors of a mode (stride 68, same protocol). */
TARMEL_API uint32_t murb_tarmel_netmgetif(int32_t netmode, uint8_t *pu8AbsIfNum, TARMEL_ABSDESC *psAbsDescriptor,
                                          uint32_t *pu32BufSize);
/* Map an abstract interface to a device of the mode, then raise
 * "event_netlib_netmodecfg_changed" (0x70001 when not delivered). */
TARMEL_API uint32_t murb_tarmel_netmsetifmap(int32_t netmode, int32_t absIFId, int32_t devId);
/* Make a member the primary of a bonding device, then raise the event. */
TARMEL_API uint32_t murb_tarmel_netmsetbondprim(int32_t netmode, int32_t devId, int32_t primary);
TARMEL_API uint32_t murb_tarmel_netmgetmodemask(uint32_t *supported, uint32_t *enabled);
/* 1 if the net mode is available and enabled, else 0. */
TARMEL_API int IsValidNetMode(int32_t netmode);

/* Numbering schemes. Interface mode ID to net mode number, in place:
 * 1 gives 2, 0 and 2..8 give 1; above 8 returns 0x10002 (value kept). */
TARMEL_API uint32_t murb_tarmel_netmodeConvert_interface_to_tarmelConf(uint8_t *pu8NetModeID);
/* Interface mode ID to NC-SI package ID (0 -> 7, 2..8 -> 0..6; 1 leaves
 * *pkgId as it was). 1 on success, 0 when the ID is above 8. */
TARMEL_API int murb_tarmel_netmodeConvert_interface_to_ncsiPkgId(const uint8_t *interfaceModeId, uint8_t *pkgId);
/* NC-SI package ID to interface mode ID (0..6 -> 2..8, 7 -> 0). 1 or 0. */
TARMEL_API int murb_tarmel_netmodeConvert_ncsiPkgId_to_interface(const uint8_t *pkgId, uint8_t *interfaceModeId);
/* 1 when the on-board package 0 supports NC-SI (/tmp/tarmel_ncsi_type). */
TARMEL_API int murb_tarmel_isSupportNCSIMode(void);

/* Interface mode ID in force (the segment's u8CurNetMode). */
TARMEL_API uint32_t murb_tarmel_netmgetmode(uint8_t *interfaceModeId);
/* Request a switch to interface mode ID (low 8 bits) with its recorded
 * working NC-SI channel. Waits at most 66 s in all. */
TARMEL_API uint32_t murb_tarmel_netmsetmode(uint32_t interfaceModeId);
/* The switch request proper: interface mode ID and NC-SI channel ID (low 8
 * bits each). Waits up to about 60 s (at most 66 s, locks included) for a
 * pending request to clear, records
 * the channel in netmode_conf.ini, marks the switch pending, sets
 * "interface_ready_state" to 0 and announces "event_netlib_set_netmode". */
TARMEL_API uint32_t murb_tarmel_setNetmodeConfigImp(uint32_t interfaceModeId, uint32_t ncsiChannel);
/* Record the switch channel: device 1 of net mode netmode gets ncsi_channel
 * channelId and entry interfaceModeId of ncsi_internal_channel. */
TARMEL_API uint32_t murb_tarmel_setNCSIChannelByNetmode(int32_t netmode, int32_t channelId, int32_t interfaceModeId,
                                                        int32_t internalChannel);
/* Add (enable) or remove (disable) net modes, mask bit n-1 = net mode n. */
TARMEL_API uint32_t murb_tarmel_netmenablemode(uint32_t mask);
TARMEL_API uint32_t murb_tarmel_netmdisablemode(uint32_t mask);
/* The nine interface-mode records (9 x 44 = 396 bytes). */
TARMEL_API uint32_t murb_tarmel_getNetmodeInterfaceSharedData(TARMEL_NETMODEIF *records);
TARMEL_API uint32_t murb_tarmel_setNetmodeInterfaceSharedData(const TARMEL_NETMODEIF *records);
/* Replace the record of one interface mode ID (0..8). */
TARMEL_API uint32_t murb_tarmel_setNetmodeInterfaceSharedDataByNetmode(uint32_t pu8InterfaceModeID,
                                                                       const TARMEL_NETMODEIF *record);
/* Bit text of value for logs: four groups of eight digits, each followed by
 * a blank (36 characters), cut to size and always terminated. */
TARMEL_API void covert_to_bits(uint32_t value, char *buffer, size_t size);

/* Mode types: 1 "DEDICATED", 2 "SHARED", 3 "SHARED_1", 4 "PHY_CARD". */
#define TARMEL_NETMODE_TYPE_DEDICATED 1
#define TARMEL_NETMODE_TYPE_SHARED    2
#define TARMEL_NETMODE_TYPE_SHARED_1  3
#define TARMEL_NETMODE_TYPE_PHY_CARD  4
/* Type of the mode in force (0 when its name is not a type). */
TARMEL_API uint32_t murb_tarmel_getNetModeType(uint8_t *type);
/* Switch to the first enabled net mode of the type (1..4). */
TARMEL_API uint32_t murb_tarmel_setNetModeType(int32_t type);
/* Configuration ID of an abstract interface in the mode in force. */
TARMEL_API uint32_t get_configid(int32_t absIFId, uint8_t *configId);
TARMEL_API uint32_t murb_tarmel_getConfigID(int32_t netmode, int32_t absIFId, uint8_t *configId);
/* Store a configuration ID (decimal, at most 3 characters). */
TARMEL_API uint32_t murb_tarmel_setConfigIDByMode(int32_t netmode, int32_t absIFId, int32_t configId);

/* ---- NC-SI --------------------------------------------------------------
 * Channel selection, test and discovery (run through the NC-SI tool
 * dovnicq2), and the per-mode NC-SI data of netmode_conf.ini. The set,
 * safe set, disable, test and discover operations run only while the
 * platform key "interface_ready_state" is 1 (else 0x40000). */

#define TARMEL_NCSICHANNEL_MAX 255 /* entries of one discovery */

/* One channel of the NC-SI state file /tmp/ncsistate, 4 bytes. */
typedef struct {
    uint8_t u8Package;      /* package number of the line (0..4) */
    uint8_t u8ChannelID;    /* NC-SI channel ID */
    uint8_t u8ChannelState; /* 2 enabled ('e'), 1 disabled ('d') */
    uint8_t u8LinkFlag;     /* 1 link ('c'), 0 no link ('n') */
} TARMEL_NCSICHANNEL;
TARMEL_CHECK_SIZE(TARMEL_NCSICHANNEL, 4);
TARMEL_CHECK_OFFSET(TARMEL_NCSICHANNEL, u8ChannelID, 1);
TARMEL_CHECK_OFFSET(TARMEL_NCSICHANNEL, u8ChannelState, 2);
TARMEL_CHECK_OFFSET(TARMEL_NCSICHANNEL, u8LinkFlag, 3);

/* Priority data of one net mode, 20 bytes, returned back to back. */
typedef struct {
    uint32_t u32NetMode;        /* net mode number */
    uint32_t u32PkgId;          /* NC-SI package of the mode's device 1 */
    uint32_t u32Priority;       /* MCAD priority */
    uint32_t u32NCSIMode;       /* 1 NC-SI on for that package, 0 off */
    uint32_t u32MaxNCSIChannel; /* maximum NC-SI channel count */
} TARMEL_NETMODEPRIO;
TARMEL_CHECK_SIZE(TARMEL_NETMODEPRIO, 20);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEPRIO, u32PkgId, 4);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEPRIO, u32Priority, 8);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEPRIO, u32NCSIMode, 12);
TARMEL_CHECK_OFFSET(TARMEL_NETMODEPRIO, u32MaxNCSIChannel, 16);

/* Select NC-SI channel ID channel (0..255, else 0x10000) for abstract
 * interface absIFId (1..4) in the mode in force: records it in
 * netmode_conf.ini and, when the file changed, raises
 * "event_ncsichannel_change" and runs "dovnicq2 -d" and
 * "dovnicq2 -e package:channel". Selecting the same channel again does
 * nothing and returns 0. */
TARMEL_API uint32_t murb_tarmel_setNCSIChannel(int32_t absIFId, uint32_t channel);
/* The same, but only when a line of /tmp/ncsistate has exactly that
 * channel ID (the file must read cleanly); else 0x50002. */
TARMEL_API uint32_t murb_tarmel_setNCSIChannel_safe(int32_t absIFId, uint32_t channel);
/* Channel ID configured for abstract interface absIFId (1..4) in the mode
 * in force, or (_ocp) always in net mode 1. */
TARMEL_API uint32_t murb_tarmel_getNCSIChannel(int32_t absIFId, uint8_t *channel);
TARMEL_API uint32_t murb_tarmel_getNCSIChannel_ocp(int32_t absIFId, uint8_t *channel);
/* Switch NC-SI off ("dovnicq2 -d"). */
TARMEL_API uint32_t murb_tarmel_disableNCSIChannel(void);
/* Run the NC-SI link test ("dovnicq2 -t"); *result 1 passed, 0 failed. */
TARMEL_API uint32_t murb_tarmel_testNCSIChannel(uint8_t *result);
/* Channels listed in /tmp/ncsistate: channels has room for
 * TARMEL_NCSICHANNEL_MAX entries; at most that many are read. */
TARMEL_API uint32_t murb_tarmel_discoverNCSIChannel(uint8_t *count, TARMEL_NCSICHANNEL *channels);
/* Fill the nine interface-mode records (TARMEL_NETMODEIF_MAX) from
 * /tmp/ncsistate: per package the channel count, base, map, availability
 * and package ID. Not gated by the readiness flag. */
TARMEL_API uint32_t murb_tarmel_discoverNCSIChannel_ocp(uint8_t *count, TARMEL_NETMODEIF *records);
/* Interface mode IDs and working internal channels of the available
 * modes; modes and channels have room for TARMEL_NETMODEIF_MAX each. */
TARMEL_API uint32_t murb_tarmel_getNCSIInternalChannel(uint8_t *count, uint8_t *modes, uint8_t *channels);
/* Set the working internal channel of count (at most 9) interface modes
 * (IDs 0..8, else 0x10002): each mode must be available (0x20001) and its
 * channel in the mode's channel map (0x20003). Writes
 * netmode-1_dev-1:ncsi_internal_channel and, when the file changed, the
 * records' working channels. */
TARMEL_API uint32_t murb_tarmel_setNCSIInternalChannel(uint32_t count, const uint8_t *modes,
                                                        const uint8_t *channels);

/* NC-SI package of a device named eth followed by a number (0..255);
 * 0x40000 otherwise, *package unchanged. */
TARMEL_API uint32_t murb_tarmel_ifname_to_packageid(const char *ifname, uint8_t *package);
/* NC-SI mode (1 on, 0 off) of a package: packages 0 and 1 from
 * /tmp/tarmel_ncsi_type, package P >= 2 from the store key
 * "state_of_optional_card<P-1>" (state 2 means off). */
TARMEL_API uint32_t murb_tarmel_getNCSIMode(uint32_t package, uint8_t *mode);
/* NC-SI mode of the package of net mode netmode's device 1; 0x40000 when
 * that device is not named eth followed by a number. */
TARMEL_API uint32_t murb_tarmel_getNCSIModebyMode(int32_t netmode, uint8_t *mode);
/* Maximum NC-SI channel count of a net mode (0..255). */
TARMEL_API uint32_t murb_tarmel_getMAXNCSIChannelByMode(int32_t netmode, uint8_t *count);
TARMEL_API uint32_t murb_tarmel_setMAXNCSIChannelByMode(int32_t netmode, int32_t count);
/* Counts of net modes 1..min(netmode_num, capacity); *number receives
 * netmode_num. */
TARMEL_API uint32_t murb_tarmel_getAllMAXNCSIChannel(uint8_t *counts, uint8_t *number, uint32_t capacity);
/* Counts by interface mode ID 0..8 (9 entries); *number receives 9. */
TARMEL_API uint32_t murb_tarmel_getAllMAXNCSIChannel_ocp(uint8_t *counts, uint8_t *number);
/* MCAD priority (0..15) of a net mode. */
TARMEL_API uint32_t murb_tarmel_getMCADPriorityByMode(int32_t netmode, uint8_t *priority);
TARMEL_API uint32_t murb_tarmel_setMCADPriorityByMode(int32_t netmode, uint32_t priority);
/* The eight entries of a net mode's MCAD priority list (entry 0: interface
 * mode 0, entry e: interface mode e+1). The eight pointers point into
 * storage owned by the library and private to the calling thread; they
 * stay valid, unchanged, until the next successful call of this function
 * on the same thread, or until the thread ends. A failed call leaves them
 * (and their texts) as they were. The caller must not write or free them. */
TARMEL_API uint32_t murb_tarmel_getMCADPriorityByMode_ocp(int32_t netmode, const char *entries[8]);
/* Set the entry of interface mode interfaceMode (0 or 2..8; 0x10002 for
 * 1, above 8 or a stored list not of 8 entries) to priority (0..15). */
TARMEL_API uint32_t murb_tarmel_setMCADPriorityByMode_ocp(int32_t netmode, uint32_t interfaceMode,
                                                           uint32_t priority);
/* Priority data of net modes 1..min(netmode_num, size / 20); size in
 * bytes, the first size bytes of records are zeroed; *number receives
 * netmode_num. The ByPriority variant sorts the records by priority,
 * smallest first, keeping the order of equal priorities. */
TARMEL_API uint32_t murb_tarmel_getAllNetModePriorityData(TARMEL_NETMODEPRIO *records, uint8_t *number,
                                                           uint32_t size);
TARMEL_API uint32_t murb_tarmel_getAllNetModeByPriority(TARMEL_NETMODEPRIO *records, uint8_t *number,
                                                         uint32_t size);
/* Split text in place at any of delimiters, skipping empty pieces; stores
 * pointers to the first 8 pieces (pieces has room for 8) and returns the
 * number of pieces, the ones beyond 8 included. */
TARMEL_API int _split_string(char *text, char **pieces, const char *delimiters);
/* The same without changing text: each of the first 16 pieces (pieces has
 * room for 16) is copied, cut to 7 characters, into a new zeroed 8-byte
 * buffer that the caller releases with free(). -1 when an allocation
 * failed (the buffers made so far stay in pieces). */
TARMEL_API int _split_string_calloc(const char *text, char **pieces, const char *delimiters);
/* New _ocp priority text of text with the entry of interfaceMode set to
 * priority, joined by commas, into out (size bytes). 1 when out holds the
 * new text; 0 for interface mode 1 or above 8, a text not of 8 entries, or
 * a text that does not fit. */
TARMEL_API int _modify_tarmel_config_priority(const char *text, uint32_t interfaceMode, uint32_t priority,
                                              char *out, uint8_t size);

/* @@NETMODE@@ network modes, NC-SI go here */

/* ======================================================================
 * Live address status and name sources
 * ====================================================================== */

/* ---- IPv4 and VLAN views ---------------------------------------------
 * IPv4 texts are 16-byte fields; "0.0.0.0" marks an empty address. */

/* DHCPv4 lease of an interface, 434 bytes. */
typedef struct {
    char    addr[16];
    char    Netmask[16];
    char    szGW[16];
    char    szDNS1[16];
    char    szDNS2[16];
    char    szDNS3[16];
    char    szServerID[16];   /* the DHCP server that granted the lease */
    char    szDomain[256];    /* at most 63 characters are written */
    char    szHostname[64];
    uint8_t u8Spare;          /* not written */
    uint8_t u8HostnameValid;  /* nonzero: the lease offered a valid host name */
} TARMEL_V4DHCP;
TARMEL_CHECK_SIZE(TARMEL_V4DHCP, 434);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, Netmask, 16);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, szGW, 32);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, szDNS1, 48);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, szDNS2, 64);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, szDNS3, 80);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, szServerID, 96);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, szDomain, 112);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, szHostname, 368);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, u8Spare, 432);
TARMEL_CHECK_OFFSET(TARMEL_V4DHCP, u8HostnameValid, 433);

/* Persistent IPv4 settings of an interface, 98 bytes. */
typedef struct {
    char     addr[16];
    char     Netmask[16];
    char     szGW[16];
    char     szDNS1[16];
    char     szDNS2[16];
    char     szDNS3[16];
    uint16_t DHCP;            /* IPv4 DHCP option bits (asv4DhcpOpt) */
} TARMEL_V4STATIC;
TARMEL_CHECK_SIZE(TARMEL_V4STATIC, 98);
TARMEL_CHECK_OFFSET(TARMEL_V4STATIC, Netmask, 16);
TARMEL_CHECK_OFFSET(TARMEL_V4STATIC, szGW, 32);
TARMEL_CHECK_OFFSET(TARMEL_V4STATIC, szDNS1, 48);
TARMEL_CHECK_OFFSET(TARMEL_V4STATIC, szDNS2, 64);
TARMEL_CHECK_OFFSET(TARMEL_V4STATIC, szDNS3, 80);
TARMEL_CHECK_OFFSET(TARMEL_V4STATIC, DHCP, 96);

/* Persistent VLAN settings of an interface, 6 bytes. */
typedef struct {
    uint8_t  u8Enabled;       /* LAN_TRUE 2, LAN_FALSE 1 */
    uint8_t  u8Reserved;
    uint16_t u16ID;
    uint8_t  u8Priority;
    uint8_t  NCSIFilter;
} TARMEL_VLANSTATIC;
TARMEL_CHECK_SIZE(TARMEL_VLANSTATIC, 6);
TARMEL_CHECK_OFFSET(TARMEL_VLANSTATIC, u16ID, 2);
TARMEL_CHECK_OFFSET(TARMEL_VLANSTATIC, u8Priority, 4);
TARMEL_CHECK_OFFSET(TARMEL_VLANSTATIC, NCSIFilter, 5);

/* The lease in /tmp/<device>_dhcpinfo; no lease is no error (all "0.0.0.0"). */
TARMEL_API uint32_t murb_tarmel_ifconfv4_getdhcp(uint32_t absIFId, TARMEL_V4DHCP *out);
/* The IPv4 settings of the interface's ifconfig-N section. */
TARMEL_API uint32_t murb_tarmel_ifconfv4_getstatic(uint32_t absIFId, TARMEL_V4STATIC *out);
TARMEL_API uint32_t murb_tarmel_ifconfvlan_getstatic(uint32_t absIFId, TARMEL_VLANSTATIC *out);
/* The glbconfig section of net_config.ini. */
TARMEL_API uint32_t murb_tarmel_glbconfget_static(TARMEL_GLBCONF *out);
/* Ask the daemon to print its interface configuration (event service). */
TARMEL_API int tarmel_conf_dump(void);

/* ---- IPv6 address views ------------------------------------------------
 * Address texts are 46-byte canonical IPv6 texts; "::" marks an empty one.
 * TARMEL_V6ADDR.u8Source: 1 link-local, 2 static, 3 stateless, 4 DHCPv6.
 * TARMEL_V6ADDR.u8Status: 0 in use, 1 not in use, 2 optimistic,
 * 3 duplicate address detected, 4 deprecated. */

/* Persistent static IPv6 settings, 241 bytes (packed). */
typedef struct __attribute__((packed)) {
    TARMEL_V6ADDR v6Addr;
    char          szGW[46];
    char          szDNS1[46];
    char          szDNS2[46];
    char          szDNS3[46];
    uint16_t      AutoConf;   /* asv6AutoConfOpt bits */
    uint8_t       u8Enabled;  /* ifconfig_v6_enable */
} TARMEL_V6STATIC;
TARMEL_CHECK_SIZE(TARMEL_V6STATIC, 241);
TARMEL_CHECK_OFFSET(TARMEL_V6STATIC, szGW, 54);
TARMEL_CHECK_OFFSET(TARMEL_V6STATIC, szDNS1, 100);
TARMEL_CHECK_OFFSET(TARMEL_V6STATIC, szDNS2, 146);
TARMEL_CHECK_OFFSET(TARMEL_V6STATIC, szDNS3, 192);
TARMEL_CHECK_OFFSET(TARMEL_V6STATIC, AutoConf, 238);
TARMEL_CHECK_OFFSET(TARMEL_V6STATIC, u8Enabled, 240);

/* Stateless addresses and default routers of an interface, 1064 bytes. */
typedef struct {
    TARMEL_V6ADDR v6Addr[18];
    char          szRouter[2][46];
} TARMEL_V6STATELESS;
TARMEL_CHECK_SIZE(TARMEL_V6STATELESS, 1064);
TARMEL_CHECK_OFFSET(TARMEL_V6STATELESS, szRouter, 972);
TARMEL_CHECK_OFFSET(TARMEL_V6STATELESS, szRouter[1], 1018);

/* DHCPv6 address and lease, 577 bytes (packed). */
typedef struct __attribute__((packed)) {
    TARMEL_V6ADDR v6Addr;
    char          szDNS1[46];
    char          szDNS2[46];
    char          szDNS3[46];
    char          szDomain[256]; /* at most 63 characters are written */
    char          szDUID[129];
} TARMEL_V6DHCP;
TARMEL_CHECK_SIZE(TARMEL_V6DHCP, 577);
TARMEL_CHECK_OFFSET(TARMEL_V6DHCP, szDNS1, 54);
TARMEL_CHECK_OFFSET(TARMEL_V6DHCP, szDNS2, 100);
TARMEL_CHECK_OFFSET(TARMEL_V6DHCP, szDNS3, 146);
TARMEL_CHECK_OFFSET(TARMEL_V6DHCP, szDomain, 192);
TARMEL_CHECK_OFFSET(TARMEL_V6DHCP, szDUID, 448);

/* Entries written by murb_tarmel_ifconfv6_getactive (and getAllv6IPInfo). */
#define TARMEL_V6_ACTIVE_MAX 21

TARMEL_API uint32_t murb_tarmel_ifconfv6_getstatic(uint32_t absIFId, TARMEL_V6STATIC *out);
/* Number of addresses of the interface that have lifetimes. */
TARMEL_API uint32_t murb_tarmel_ifconfv6_getstatelessnum(uint32_t absIFId, uint8_t *count);
/* Fill up to n entries with those addresses (a different number is printed). */
TARMEL_API uint32_t murb_tarmel_ifconfv6_getallstateless(uint32_t absIFId, int32_t n, TARMEL_V6ADDR *entries);
TARMEL_API uint32_t murb_tarmel_ifconfv6_getstateless(uint32_t absIFId, TARMEL_V6STATELESS *out);
TARMEL_API uint32_t murb_tarmel_ifconfv6_getdhcp(uint32_t absIFId, TARMEL_V6DHCP *out);
/* The addresses in use: static first, up to 18 stateless, one DHCPv6,
 * link-local last; list holds TARMEL_V6_ACTIVE_MAX entries. */
TARMEL_API uint32_t murb_tarmel_ifconfv6_getactive(uint32_t absIFId, uint8_t *count, TARMEL_V6ADDR *list);
/* 1 (result 0) if a and b hold the same address and prefix length, else 0 (result -1). */
TARMEL_API int is_static_addr(const TARMEL_V6ADDR *a, const TARMEL_V6ADDR *b, int32_t *result);
/* Rewrite a 46-byte IPv6 text in canonical form: 1, or 0 (unchanged) if it is none. */
TARMEL_API int murb_tarmel_ifconfv6_addr_compress(char *text);
/* 1 if second's DHCPv6 address equals second's or first's static address. */
TARMEL_API int tarmel_ifconfv6_dhcp_dup_detect(const TARMEL_IFCONF *first, const TARMEL_IFCONF *second);

/* ---- IPv6 interface settings (sets go through murb_tarmel_ifconfset) ---- */

/* Binary DUID buffer: byte 0 the count n, bytes 1..n the DUID. */
#define TARMEL_DUID_SET_MAX   130
#define TARMEL_DUID_GET_SIZE  132

TARMEL_API uint32_t murb_tarmel_ifconfv6_duid_setstring(uint32_t absIFId, uint32_t index, const char *text);
TARMEL_API uint32_t murb_tarmel_ifconfv6_duid_set(uint32_t absIFId, int32_t index, const uint8_t *duid);
TARMEL_API uint32_t murb_tarmel_ifconfv6_duid_get(uint32_t absIFId, uint32_t index, uint8_t *duid);
TARMEL_API uint32_t murb_tarmel_ifconfv6_traffic_class_set(uint32_t absIFId, int32_t value);
TARMEL_API uint32_t murb_tarmel_ifconfv6_traffic_class_get(uint32_t absIFId, uint16_t *value);
TARMEL_API uint32_t murb_tarmel_ifconfv6_hop_limit_set(uint32_t absIFId, int32_t value);
TARMEL_API uint32_t murb_tarmel_ifconfv6_hop_limit_get(uint32_t absIFId, uint16_t *value);
TARMEL_API uint32_t murb_tarmel_ifconfv6_router_enable_set(uint32_t absIFId, uint32_t bits);
TARMEL_API uint32_t murb_tarmel_ifconfv6_router_enable_get(uint32_t absIFId, uint16_t *bits);
/* Router entry index 0..1; dynamic 0 the configured routers, else the learned ones. */
TARMEL_API uint32_t murb_tarmel_ifconfv6_router_confset(const TARMEL_V6ROUTER *entry, uint32_t absIFId,
                                                        uint32_t index, uint32_t dynamic);
TARMEL_API uint32_t murb_tarmel_ifconfv6_router_confget(TARMEL_V6ROUTER *entry, uint32_t absIFId,
                                                        uint32_t index, uint32_t dynamic);

/* ---- IPv6 routers and gateways ---------------------------------------- */

/* Learned routers and on-link prefixes of the interface, into routers[2]. */
TARMEL_API uint32_t murb_tarmel_ifconfv6_get_dynamic_router(uint32_t absIFId, uint8_t *count,
                                                            TARMEL_V6ROUTER *routers);
/* Fill entry->au8MAC from the neighbour table: 0, or -1 (invalid address, no command). */
TARMEL_API int32_t update_router_mac(TARMEL_V6ROUTER *entry);
/* The default route whose gateway lies in addr's subnet (family 10 IPv6, else
 * IPv4); gw holds 46 (IPv6) or 16 (IPv4) bytes. 0 found, 0x30000 none. */
TARMEL_API uint32_t murb_tarmel_getIPMappedGW(int32_t family, uint32_t prefixLen, const char *addr, char *gw);
/* 1 if a and b agree in their first prefixLen bits (family 2 IPv4, else IPv6). */
TARMEL_API int murb_tarmel_checkAddrInSameSubnet(int32_t family, const char *a, const char *b, uint8_t prefixLen);
/* 1 if text is an IPv6 address in fe80::/16. */
TARMEL_API int murb_tarmel_IsLinkLocalAddr(const char *text);

/* ---- IPv6 address information ----------------------------------------- */

typedef struct {
    char     szAddr[46];
    uint16_t PrefL;
    uint16_t u16Scope;         /* 0x20 link, 0x40 site, 0 global */
    uint8_t  u8Source;         /* 1 link-local, 2 static, 3 dynamic, 4 other permanent */
    int32_t  i32State;         /* 1 tentative, 2 valid, 3 deprecated */
    char     szGW[46];
    int32_t  i32ValidLft;      /* seconds; -1 without lifetimes */
    int32_t  i32PreferredLft;  /* seconds; -1 without lifetimes */
} TARMEL_V6ADDRINFO;
TARMEL_CHECK_SIZE(TARMEL_V6ADDRINFO, 112);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDRINFO, PrefL, 46);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDRINFO, u16Scope, 48);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDRINFO, u8Source, 50);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDRINFO, i32State, 52);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDRINFO, szGW, 56);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDRINFO, i32ValidLft, 104);
TARMEL_CHECK_OFFSET(TARMEL_V6ADDRINFO, i32PreferredLft, 108);

/* Every IPv6 address of the interface with lifetimes and gateway, from
 * `ip -6 addr list`; list holds TARMEL_V6_ACTIVE_MAX entries. */
TARMEL_API uint32_t murb_tarmel_getAllv6IPInfo(uint32_t absIFId, uint8_t *count, TARMEL_V6ADDRINFO *list);

/* ---- DNS, domain and host name sources ---------------------------------
 * Source values: 1 from DHCP, 2 static. */
#define TARMEL_SOURCE_DHCP   1
#define TARMEL_SOURCE_STATIC 2

TARMEL_API uint32_t murb_tarmel_getDnsSource(uint32_t absIFId, uint8_t *source);
/* absIFId is not used: the request goes to interface 1 (and 3 with a 2nd port). */
TARMEL_API uint32_t murb_tarmel_setDnsSource(uint32_t absIFId, int32_t source, const char *hostname);
/* Edit a request being built (nothing is sent). */
TARMEL_API uint32_t murb_tarmel_UpdateDnsSource(int32_t source, TARMEL_IFCONF *request);
TARMEL_API uint32_t murb_tarmel_getDomainSource(uint32_t absIFId, uint8_t *source);
TARMEL_API uint32_t murb_tarmel_setDomainSource(uint32_t absIFId, int32_t source, const char *hostname);
/* fromDhcp nonzero: take the host name from DHCP; else send hostname to the server. */
TARMEL_API uint32_t murb_tarmel_hostnameSrcConfig(uint32_t absIFId, uint32_t fromDhcp, const char *hostname);
TARMEL_API uint32_t murb_tarmel_isHostnameFromDHCP(uint32_t absIFId, uint8_t *flag);
TARMEL_API uint32_t murb_tarmel_isHostnameValidFromDHCP(uint32_t absIFId, uint8_t *flag);

/* @@STATUS@@ address views and name sources go here */

/* ======================================================================
 * Port forwarding and service ports
 * ====================================================================== */

/* ---- Port-forwarding entries in net_config.ini -------------------------
 * The global switch is "header:syspfw_enable"; entry n (1..15) is the
 * section pfw-NN ("%02d"). Every save goes through the checksummed
 * write-back of the file layer and never creates a section. */

/* *out = asConfBoolean id of the switch (2 yes, 1 no, 0 unknown token). */
TARMEL_API uint32_t tarmel_pfwconf_load_state(uint8_t *out);
/* state: 2 (started) or 1 (stopped); other values give 0x10000. */
TARMEL_API uint32_t tarmel_pfwconf_save_state(uint8_t state);
/* Entry n from its section; missing keys take their defaults, szEventText
 * is always empty. */
TARMEL_API uint32_t tarmel_pfwconf_load_entry(uint8_t n, TARMEL_PFW_ENTRY *out);
/* Write entry n (u8Enable 1 or 2, else 0x10000); an entry equal to the
 * stored one does not touch the file. */
TARMEL_API uint32_t tarmel_pfwconf_save_entry(uint8_t n, TARMEL_PFW_ENTRY entry);

/* ---- Port-forwarding service ------------------------------------------
 * The rules are installed by /usr/sbin/tarmel_pfw.sh, run with an argument
 * vector (never through a shell). */

#define TARMEL_PFW_SCRIPT       "/usr/sbin/tarmel_pfw.sh"
#define TARMEL_PFW_LOCK_PATH    "/tmp/tarmel_pfw.lock"
#define TARMEL_PFW_EVENT_PORTS  "pfw_prot_changed_event"        /* TARMEL_PFW_PORT_EVENT */
#define TARMEL_PFW_EVENT_ACTIVE "event_netlib_pfwchange_active" /* 1 byte: the entry number */

/* Payload of "pfw_prot_changed_event", 70 bytes: sent by a set that changes
 * the ports of an entry. */
typedef struct {
    uint8_t  u8Entry;          /* entry number 1..15 */
    uint8_t  u8Reserved;
    uint16_t u16IngressPort;   /* the new ports */
    uint16_t u16EgressPort;
    char     szEventText[64];  /* the caller's text of the new entry */
} TARMEL_PFW_PORT_EVENT;
TARMEL_CHECK_SIZE(TARMEL_PFW_PORT_EVENT, 70);
TARMEL_CHECK_OFFSET(TARMEL_PFW_PORT_EVENT, u16IngressPort, 2);
TARMEL_CHECK_OFFSET(TARMEL_PFW_PORT_EVENT, u16EgressPort, 4);
TARMEL_CHECK_OFFSET(TARMEL_PFW_PORT_EVENT, szEventText, 6);

/* Stores 15. */
TARMEL_API uint32_t murb_tarmel_pfw_get_max_service_entry_count(uint8_t *out);
/* *out = the switch in the segment: 2 started, 1 stopped, 0 never set. */
TARMEL_API uint32_t murb_tarmel_pfw_get_enable_state(uint8_t *out);
/* Entry n (1..15) as last set or cleared. */
TARMEL_API uint32_t murb_tarmel_pfw_get_service_entry(uint8_t n, TARMEL_PFW_ENTRY *out);
/* Check the port rule (entries 1..11: both ports above 1024; 12..15: each
 * port one of 139, 445, 3001, 8443), complete the egress address, store the
 * entry in the segment and the file, apply it while the service is started
 * and announce it. */
TARMEL_API uint32_t murb_tarmel_pfw_set_service_entry(uint8_t n, TARMEL_PFW_ENTRY entry);
/* Reset entry n (off, name "null"), store it, remove its rules while the
 * service is started and announce it. */
TARMEL_API uint32_t murb_tarmel_pfw_clear_service_entry(uint8_t n);
/* Switch the service on and apply every entry of the file. */
TARMEL_API uint32_t murb_tarmel_pfw_start(void);
/* Switch the service off and remove the rules of every entry. */
TARMEL_API uint32_t murb_tarmel_pfw_stop(void);
/* What the pfw script answered the last line this process ran for entry n
 * (1..15): *runs counts the lines run for it so far (compare before and
 * after an operation), *status is the script's exit status (0: it took the
 * line), -1 when it could not be run, was killed or ran past its limit, or
 * none ran. The operations above never look at it. */
TARMEL_API uint32_t tarmel_pfw_script_result(uint8_t n, int32_t *status, uint32_t *runs);
/* 1 if IPv6 is on (ifIPv6.u8Enabled 2) for absIFId 1..4, else 0. segment is
 * the segment the caller holds attached, or NULL (the record is then read
 * with murb_tarmel_ifconfget; never pass NULL while attached). */
TARMEL_API int IsIPv6enabled(void *segment, uint8_t absIFId);

/* ---- Service port conflict checks --------------------------------------
 * Service IDs: 0 SSH, 1 TELNET, 2 IPMI SP, 3 IPMI_ST, 4 REMOTE_PRESENCE,
 * 5 SNMP_AGENT, 6 WEB_HTTP, 7 WEB_HTTPS, 8 DHCPD, 10..24 port-forwarding
 * entries 1..15; a conflict with service s is 0xC0000 + s, port 81 is
 * reserved (0xC0019). */

/* 0 when port may be used by service id; 0xC0019 for port 81; 26 when the
 * port is not valid for the service or id is above 24; else the conflict.
 * checkEnabled non-zero: a switched-off service is not checked (0). */
TARMEL_API uint32_t murb_tarmel_pfw_ValidityCheckPort(uint32_t port, uint32_t id, uint32_t checkEnabled);
/* Conflict with one of the services 0..8 other than self: 0 or 0xC0000 + s. */
TARMEL_API uint32_t murb_tarmel_ValidityCheckServicePort(uint32_t port, int32_t self);
/* SNMPv1Enable when non-zero, else SNMPv3Enable (0 when unreadable). */
TARMEL_API uint8_t murb_tarmel_snmp_IsEnabled(void);
/* Service name of a conflict code; "UNKNOWN STATUS" for any other value. */
TARMEL_API const char *murb_tarmel_TarmelStatusToStr(uint32_t status);

/* @@PFW@@ port forwarding go here */

/* ======================================================================
 * MAC addresses, interface lookup, USB LAN, link state
 * ====================================================================== */

/* -- interface lookup and working interface -- */
/* Abstract interface whose name in the current mode is the type's name:
 * 1 "PrimaryNetwork", 2 "SecondaryNetwork", 15 "Usb". */
TARMEL_API uint32_t murb_tarmel_getifidbytype(uint32_t type, uint8_t *out);
/* Physical type 1 wired, 2 second wired, 3 USB LAN, 4 Wi-Fi; *out 0 when invalid; returns 0. */
TARMEL_API uint32_t murb_tarmel_getifidbyphytype(int32_t type, uint8_t *out);
/* Abstract interface whose record in force has exactly this device name. */
TARMEL_API uint32_t murb_tarmel_getifidbyname(const char *name, uint8_t *out);
TARMEL_API uint32_t murb_tarmel_working_interface(uint8_t *out);
/* Enable bits of abstract interfaces 1 and 3 (0xFFFFFFFF: not readable). */
TARMEL_API uint32_t nic_network_status(int32_t property);
/* Which interface supplies a setting (index into TARMEL_NETWORKCONF_PROP_STRING). */
TARMEL_API int32_t murb_tarmel_multi_nic_priority(int32_t property);
/* "eth1", "eth2" or a cleared buffer; returns 0. */
TARMEL_API uint32_t murb_tarmel_getWorkingInterface(char *buffer, uint32_t size);

/* -- USB LAN to the host (abstract interface 2) -- */
/* Address type "usbif_addr_type": 0 IPv6, 1 fixed pair, 2 user-chosen IPv4. */
TARMEL_API uint32_t murb_tarmel_usbif_getselection(uint32_t *out);
/* Store the type; types 1 and 2 send interface 2 its BMC-side address. */
TARMEL_API uint32_t murb_tarmel_usbif_setselection(uint32_t type);
/* Host-side address: family 1 IPv6, any other value IPv4. */
TARMEL_API uint32_t murb_tarmel_getOSUSBAddr(uint32_t family, char *out, int32_t size);

/* -- MAC addresses -- */
/* Store mac as the default MAC of absIFId (1..4), program it into the device
 * when apply is non-zero, and send a default-MAC change request. Waits up
 * to about 20 s for a segment that does not exist yet (TARMEL_E_SHM after
 * that, or at once when the segment lock stayed busy for 10 s); at most 33 s
 * in all with the change request. */
TARMEL_API uint32_t murb_tarmel_setdefmac(uint32_t absIFId, const uint8_t *mac, int32_t apply);
TARMEL_API uint32_t murb_tarmel_getdefmac(uint32_t absIFId, uint8_t *out);
/* New built-in MAC of device index 1 eth0, 2 eth1, 3 usb0. */
TARMEL_API void murb_tarmel_BIMAC_changed(uint32_t index, const uint8_t *mac);
/* Locally administered MAC (ifconfig_dev_mac) of absIFId in a net mode. */
TARMEL_API uint32_t murb_tarmel_get_LAmac(int32_t netmode, int32_t absIFId, uint8_t *out);
/* Record a plug-in card's state (1 off, 2 on) and MAC. */
TARMEL_API uint32_t murb_tarmel_set_optional_card_data(uint32_t card, int32_t state, const uint8_t *mac);

/* -- link status and reports -- */
/* Link state of a port, 8 bytes. */
typedef struct {
    uint8_t  u8LinkUp;          /* 2 up, 1 down */
    uint8_t  u8AutoNeg;         /* 2 on, 1 off */
    uint8_t  u8SupportedSpeed;  /* asAcceptDevSpeed ID of the highest speed supported */
    uint8_t  u8Speed;           /* asAcceptDevSpeed ID of the current speed, 0 other */
    uint8_t  u8Duplex;          /* 1 full, 2 half, 0 unknown */
    uint8_t  u8Transceiver;     /* 1 internal, 2 external, 0 other */
    uint16_t u16Port;           /* 2 twisted pair, 0x40 direct attach, 0x80 none, 1 other */
} TARMEL_LINKSTATUS;
TARMEL_CHECK_SIZE(TARMEL_LINKSTATUS, 8);
TARMEL_CHECK_OFFSET(TARMEL_LINKSTATUS, u8Speed, 3);
TARMEL_CHECK_OFFSET(TARMEL_LINKSTATUS, u16Port, 6);

/* Link state of the device of absIFId's record in force (ethtool; Wi-Fi
 * devices from the driver's status file). A device name that is not a plain
 * interface name of at most 15 characters is refused with 0xC0000. */
TARMEL_API uint32_t murb_tarmel_getlinkstatus(uint32_t absIFId, TARMEL_LINKSTATUS *out);
TARMEL_API uint32_t murb_tarmel_getWifiLinkStatus(TARMEL_LINKSTATUS *out);
/* Result code of the last dynamic DNS registration (ipv4 non-zero: IPv4). */
TARMEL_API uint32_t murb_tarmel_getDDNSResult(uint32_t absIFId, uint32_t ipv4, uint8_t *out);
/* Write /tmp/network_config/switch_failover_ip for the working interface.
 * 0x50001 (nothing written) when failover is off or a value is not an
 * IPv4 address text. */
TARMEL_API uint32_t murb_tarmel_failover_switch_prepare(void);

/* @@PLATFORM@@ platform identity go here */

#ifdef __cplusplus
}
#endif

#endif /* TARMEL_H */
