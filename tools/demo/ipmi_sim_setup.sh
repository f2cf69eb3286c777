# The set-up of an ipmi_sim BMC on 127.0.0.1:623 (lanplus, user "admin")
# whose LAN configuration hook is a given program; sourced by the demo and
# by bench/ipmi_lan.sh.

# ipmi_sim_config WORK HOOK PASSWORD: writes WORK/lan.conf and WORK/bmc.emu
# and makes WORK/state, for `ipmi_sim -n -c WORK/lan.conf -f WORK/bmc.emu
# -s WORK/state`. HOOK is the lan_config_program command line.
ipmi_sim_config() {
    local work=$1 hook=$2 password=$3
    mkdir -p "$work/state"
    cat > "$work/lan.conf" <<CONF
name "bmc"
set_working_mc 0x20
startlan 1
  addr 127.0.0.1 623
  priv_limit admin
  allowed_auths_callback none md2 md5 straight
  allowed_auths_user none md2 md5 straight
  allowed_auths_operator none md2 md5 straight
  allowed_auths_admin none md2 md5 straight
  guid a123456789abcdefa123456789abcdef
  lan_config_program "$hook"
endlan
user 2 true "admin" "$password" admin 10 none md2 md5 straight
CONF
    printf 'mc_setbmc 0x20\nmc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr\nmc_enable 0x20\n' \
        > "$work/bmc.emu"
}
