#!/usr/bin/python3
"""Reads the BMC's network mode (Manager Oem.Tarmel.NetworkMode) and its host
interfaces with python3-sushy, as a fleet tool built on sushy would, and
prints them as JSON: {"manager_type", "interface_mode", "net_mode", "modes":
[...], "host_interfaces": [{"id", "type", "enabled", "manager_nic", "bmc_end",
"host_end", "host_end_source"}]}. Usage:
  sushy_manager.py URL USER PASSWORD"""
import json
import sys
import warnings

import sushy
from sushy.resources import base

warnings.filterwarnings("ignore")


class TarmelEnds(base.CompositeField):
    """Oem.Tarmel of a host interface: the two ends of the USB LAN."""
    bmc_end = base.Field(["BMCEnd", "IPv4AddressesInForce"], adapter=list)
    host_end = base.Field(["HostEnd", "IPv4Address"])
    host_end_source = base.Field(["HostEnd", "IPv4AddressSource"])


class HostInterface(base.ResourceBase):
    # sushy has no HostInterface resource: its fields, by the DMTF schema.
    identity = base.Field("Id", required=True)
    interface_type = base.Field("HostInterfaceType")
    interface_enabled = base.Field("InterfaceEnabled", adapter=bool)
    manager_nic = base.Field(["ManagerEthernetInterface", "@odata.id"])
    tarmel = TarmelEnds(["Oem", "Tarmel"])


class HostInterfaceCollection(base.ResourceCollectionBase):
    @property
    def _resource_type(self):
        return HostInterface


def main():
    url, user, password = sys.argv[1:4]
    root = sushy.Sushy(url + "/redfish/v1", username=user, password=password, verify=False)
    manager = root.get_manager("/redfish/v1/Managers/bmc")
    mode = manager.json["Oem"]["Tarmel"]["NetworkMode"]
    hosts = HostInterfaceCollection(root._conn, manager.json["HostInterfaces"]["@odata.id"],
                                    redfish_version=root.redfish_version)
    out = {"manager_type": str(manager.manager_type), "interface_mode": mode["InterfaceMode"],
           "net_mode": mode["NetMode"], "modes": [m["Name"] for m in mode["Modes"]], "host_interfaces": []}
    for h in hosts.get_members():
        out["host_interfaces"].append({"id": h.identity, "type": h.interface_type, "enabled": h.interface_enabled,
                                       "manager_nic": h.manager_nic, "bmc_end": h.tarmel.bmc_end,
                                       "host_end": h.tarmel.host_end, "host_end_source": h.tarmel.host_end_source})
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
