'''dbusmock template: the desktop's org.freedesktop.ScreenSaver inhibition service.

Inhibit hands out 32-bit cookies from above 2^31 (to catch signed handling); UnInhibit accepts
only cookies it handed out and not yet taken back, like a real desktop.
'''

BUS_NAME = 'org.freedesktop.ScreenSaver'
MAIN_OBJ = '/org/freedesktop/ScreenSaver'
MAIN_IFACE = 'org.freedesktop.ScreenSaver'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.next_cookie = parameters.get('first_cookie', 0x8000002A)
    mock.cookies = set()
    mock.AddMethods(MAIN_IFACE, [
        ('Inhibit', 'ss', 'u',
         'ret = self.next_cookie\n'
         'self.cookies.add(ret)\n'
         'self.next_cookie += 1'),
        ('UnInhibit', 'u', '',
         'if args[0] not in self.cookies:\n'
         '    raise dbus.exceptions.DBusException("no such cookie",\n'
         '        name="org.freedesktop.ScreenSaver.Error.NotInhibited")\n'
         'self.cookies.discard(args[0])'),
    ])
