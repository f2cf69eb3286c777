/* The public header compiles as C11, and a C program linked with -ltarmel
 * -ltarmelsvc sees the records at their offsets, the markers of data-init
 * and the failure paths of the segment operations. Exit 0 on success. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "tarmel.h"

static int failures;
#define CHECK(cond)                                                         \
    do {                                                                    \
        if (!(cond)) {                                                      \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                     \
        }                                                                   \
    } while (0)

int main(void)
{
    TARMEL_IFCONF rec;
    TARMEL_GLBCONF glb;
    uint16_t size = 2387;

    /* No segment yet: the global read fails at once. */
    CHECK(murb_tarmel_glbconfget(&glb) == TARMEL_E_SHM);

    memset(&rec, 0x5a, sizeof rec);
    CHECK(murb_tarmel_ifconfdatainit(&rec, &size) == TARMEL_E_BUFFER_TOO_SMALL);
    CHECK(size == 2388);
    CHECK(((unsigned char *)&rec)[0] == 0x5a);
    CHECK(murb_tarmel_ifconfdatainit(&rec, &size) == TARMEL_OK);
    CHECK(rec.ifDev.au8MAC[0] == 1 && rec.ifIPv4.addr[0] == 27 && rec.ifIPv6.szGW[0] == 27);
    CHECK(rec.ifIPv6_static.PrefL == 32768 && rec.ifIPv6_stateless[17].PrefL == 32768);
    CHECK(((unsigned char *)&rec)[1340] == 27 && ((unsigned char *)&rec)[311] == 128);
    CHECK(offsetof(TARMEL_IFCONF, ifIPv6_stateless[1]) == 422);

    CHECK(tarmel_create_shm() == 0);
    TARMEL_SHM *shm = (TARMEL_SHM *)tarmel_attach_shm();
    CHECK(shm != NULL);
    if (shm != NULL) {
        snprintf(shm->asIfConfCurrent[3].szDevName, 64, "%s", "usb0");
        snprintf(shm->sGlbConfCurrent.szHostName, 64, "%s", "bmc");
        tarmel_detach_shm(shm);
    }
    CHECK(murb_tarmel_ifconfget(4, &rec) == TARMEL_OK && strcmp(rec.szDevName, "usb0") == 0);
    CHECK(murb_tarmel_ifconfget(0, &rec) == TARMEL_E_INVALID_IFID);
    CHECK(murb_tarmel_glbconfget(&glb) == TARMEL_OK && strcmp(glb.szHostName, "bmc") == 0);
    if (failures == 0) {
        printf("c_api: all checks passed\n");
    }
    return failures == 0 ? 0 : 1;
}
