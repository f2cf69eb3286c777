/* A first look at the library from C: create the segment, put a record in
 * force as the daemon would, build a change request with data-init, and
 * read the record back with murb_tarmel_ifconfget. */
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "tarmel.h"

int main(void)
{
    if (tarmel_create_shm() != 0) {
        fprintf(stderr, "cannot create the shared configuration segment\n");
        return 1;
    }

    /* Stand in for the daemon: put a record in force for interface 1. */
    TARMEL_SHM *shm = (TARMEL_SHM *)tarmel_attach_shm();
    if (shm == NULL) {
        fprintf(stderr, "cannot attach the segment\n");
        return 1;
    }
    TARMEL_IFCONF *cur = &shm->asIfConfCurrent[0];
    cur->u8ConfigID = 1;
    cur->u8IfEnabled = LAN_TRUE;
    snprintf(cur->szDevName, sizeof cur->szDevName, "%s", "eth0");
    snprintf(cur->ifIPv4.addr, sizeof cur->ifIPv4.addr, "%s", "192.168.0.120");
    snprintf(cur->ifIPv4.Netmask, sizeof cur->ifIPv4.Netmask, "%s", "255.255.255.0");
    snprintf(cur->ifIPv4.szGW, sizeof cur->ifIPv4.szGW, "%s", "192.168.0.1");
    cur->ifDev.MTU = 1500;
    tarmel_detach_shm(shm);

    /* A change request: everything unchanged but the IPv4 address. */
    TARMEL_IFCONF req;
    uint16_t size = sizeof req;
    uint32_t rc = murb_tarmel_ifconfdatainit(&req, &size);
    printf("murb_tarmel_ifconfdatainit -> 0x%x (MAC marker %02x:%02x, addr marker %d)\n", (unsigned)rc,
           req.ifDev.au8MAC[0], req.ifDev.au8MAC[1], req.ifIPv4.addr[0]);
    snprintf(req.ifIPv4.addr, sizeof req.ifIPv4.addr, "%s", "192.168.0.121");
    printf("request: ifIPv4.addr = %s, ifIPv4.Netmask unchanged (first byte %d)\n", req.ifIPv4.addr,
           req.ifIPv4.Netmask[0]);

    TARMEL_IFCONF out;
    rc = murb_tarmel_ifconfget(1, &out);
    printf("murb_tarmel_ifconfget(1) -> 0x%x: dev %s, addr %s/%s, gw %s, mtu %u\n", (unsigned)rc, out.szDevName,
           out.ifIPv4.addr, out.ifIPv4.Netmask, out.ifIPv4.szGW, out.ifDev.MTU);
    rc = murb_tarmel_ifconfget(5, &out);
    printf("murb_tarmel_ifconfget(5) -> 0x%x (invalid interface)\n", (unsigned)rc);
    return 0;
}
