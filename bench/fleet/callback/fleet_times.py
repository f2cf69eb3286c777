# An Ansible callback for bench/fleet.sh: one line per host and task run,
# "HOST TASK MICROSECONDS STATUS", appended to $FLEET_TIMES.
import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'fleet_times'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super().__init__()
        self._start = {}
        self._out = open(os.environ['FLEET_TIMES'], 'a', encoding='utf-8')

    def v2_runner_on_start(self, host, task):
        self._start[(host.get_name(), task._uuid)] = time.monotonic()

    def _end(self, result, status):
        key = (result._host.get_name(), result._task._uuid)
        began = self._start.pop(key, None)
        if began is not None:
            name = result._task.get_name().replace(' ', '_')
            self._out.write('%s %s %d %s\n' % (key[0], name, (time.monotonic() - began) * 1e6, status))
            self._out.flush()

    def v2_runner_on_ok(self, result, **kwargs):
        self._end(result, 'ok')

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._end(result, 'failed')

    def v2_runner_on_unreachable(self, result):
        self._end(result, 'unreachable')
