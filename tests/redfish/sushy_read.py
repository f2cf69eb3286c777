#!/usr/bin/python3
"""Reads the BMC's Ethernet interfaces with python3-sushy and prints them as
JSON: [{"id", "mac", "ipv4": [...], "dhcp": bool}]. Usage:
  sushy_read.py URL USER PASSWORD"""
import json
import sys
import warnings

import sushy
from sushy.resources.system import ethernet_interface

warnings.filterwarnings("ignore")


def main():
    url, user, password = sys.argv[1:4]
    root = sushy.Sushy(url + "/redfish/v1", username=user, password=password, verify=False)
    manager = root.get_manager("/redfish/v1/Managers/bmc")
    # sushy's Manager has no interface list: the collection on its URI.
    interfaces = ethernet_interface.EthernetInterfaceCollection(
        root._conn, manager.path + "/EthernetInterfaces", redfish_version=root.redfish_version)
    out = []
    for nic in interfaces.get_members():
        raw = nic.json
        out.append({"id": nic.identity, "mac": nic.mac_address, "speed": nic.speed_mbps,
                    "ipv4": [a["Address"] for a in raw.get("IPv4Addresses", [])],
                    "dhcp": raw["DHCPv4"]["DHCPEnabled"], "manager_type": str(manager.manager_type)})
    print(json.dumps(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
