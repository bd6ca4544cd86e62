#!/bin/sh
# Loopback POP3 server for tests: a private dovecot instance with its own configuration in a
# folder, on 127.0.0.1 at a given port, with one passwd-file user and a maildir per user.
#
#   pop3_server.sh <folder> <port> <user> <password>
#
# Mail for the user goes into <folder>/mail/<user>/new (one file per mail). The instance runs
# in the foreground until it is sent SIGTERM. Run by root it drops to "nobody", so the server
# never holds root rights; the folder is handed to that user first.
set -eu
dir=$1 port=$2 user=$3 password=$4

mkdir -p "$dir/run" "$dir/mail/$user/new" "$dir/mail/$user/cur" "$dir/mail/$user/tmp"
printf '%s:{PLAIN}%s\n' "$user" "$password" > "$dir/passwd"

if [ "$(id -u)" = 0 ]; then
  runas=nobody
  rungroup=$(id -gn nobody)
  chown -R "$runas:$rungroup" "$dir"
else
  runas=$(id -un)
  rungroup=$(id -gn)
fi
uid=$(id -u "$runas")
gid=$(id -g "$runas")

cat > "$dir/dovecot.conf" <<CONF
base_dir = $dir/run
state_dir = $dir/run
instance_name = velumo-test-$port
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
auth_failure_delay = 0
log_path = $dir/dovecot.log
default_internal_user = $runas
default_internal_group = $rungroup
default_login_user = $runas
mail_location = maildir:$dir/mail/%u
pop3_uidl_format = %f
passdb {
  driver = passwd-file
  args = scheme=PLAIN $dir/passwd
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$dir/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
  inet_listener pop3s {
    port = 0
  }
}
service anvil {
  chroot =
}
service imap-login {
  chroot =
}
service pop3-login {
  chroot =
}
CONF

if [ "$(id -u)" = 0 ]; then
  exec setpriv --reuid="$uid" --regid="$gid" --clear-groups /usr/sbin/dovecot -F -c "$dir/dovecot.conf"
fi
exec /usr/sbin/dovecot -F -c "$dir/dovecot.conf"
