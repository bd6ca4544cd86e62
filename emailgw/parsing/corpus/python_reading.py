# The text of each mail as Python's email package reads it: policy default, get_body with plain
# then html preferred. One line a mail: its file name, the kind ("plain", "html", "none" or
# "error") and the text's UTF-8 in hex (an HTML text as written, an error's description).
# The mails are the files msg_* of the folder, or with a third argument the files of the named
# subfolders (comma-separated) that end in ".raw", named "subfolder/file".
import email
import email.policy
import os
import sys

folder, out_path = sys.argv[1], sys.argv[2]
if len(sys.argv) > 3:
    names = [sub + '/' + name for sub in sys.argv[3].split(',')
             for name in sorted(os.listdir(os.path.join(folder, sub))) if name.endswith('.raw')]
else:
    names = [name for name in sorted(os.listdir(folder)) if name.startswith('msg_')]
with open(out_path, 'w') as out:
    for name in names:
        with open(os.path.join(folder, name), 'rb') as f:
            data = f.read()
        try:
            message = email.message_from_bytes(data, policy=email.policy.default)
            body = message.get_body(preferencelist=('plain', 'html'))
            if body is None:
                kind, text = 'none', ''
            else:
                kind, text = body.get_content_subtype(), body.get_content()
        except Exception as error:  # a mail Python cannot read is named as such
            kind, text = 'error', '%s: %s' % (type(error).__name__, error)
        out.write('%s %s %s\n' % (name, kind, text.encode('utf-8', 'surrogateescape').hex()))
