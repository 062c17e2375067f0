#!/usr/bin/env bash
# Builds the Windows installer from the zip's folder:
#   msi.sh PASTA VERSAO SAIDA.msi
# with wixl (msitools) from pacote/pacotim.wxs, then adds with msibuild the
# rows wixl cannot write: the search for .trf's unnamed value and the PATH
# entry with the actions that write and remove it. VERSAO is A.B.C.
set -euo pipefail
[ $# -eq 3 ] || { echo "uso: $0 PASTA VERSAO SAIDA.msi" >&2; exit 2; }
raiz=$(cd "$(dirname "$0")/.." && pwd)
pasta=$(realpath "$1")
versao=$2
saida=$(realpath -m "$3")
[[ $versao =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "msi.sh: versão $versao não é A.B.C" >&2; exit 2; }
for programa in wixl msibuild; do
  command -v "$programa" >/dev/null || { echo "msi.sh: falta o $programa (pacotes wixl e msitools)" >&2; exit 1; }
done

# wixl finds sources only by paths relative to the folder it runs in.
cd "$(dirname "$pasta")"
rm -f "$saida"
icone=$(realpath --relative-to=. "$raiz/ui/win32/pacotim.ico")
wixl -a x64 -D Versao="$versao" -D Origem="$(basename "$pasta")" -D Icone="$icone" \
  -o "$saida" "$raiz/pacote/pacotim.wxs"
[ -s "$saida" ] || { echo "msi.sh: o wixl não fez $saida" >&2; exit 1; }

sql() { msibuild "$saida" -q "$1" || { rm -f "$saida"; echo "msi.sh: falhou: $1" >&2; exit 1; }; }
# .trf's own (unnamed) value: the ProgId that holds the file type now.
sql "INSERT INTO \`AppSearch\` (\`Property\`, \`Signature_\`) VALUES ('ASSOCIACAO_ACTUAL', 'ProcuraActual')"
sql "INSERT INTO \`RegLocator\` (\`Signature_\`, \`Root\`, \`Key\`, \`Type\`)
     VALUES ('ProcuraActual', 1, 'Software\\Classes\\.trf', 2)"
# The install folder at the start of the user's PATH, taken out again on
# uninstall ('=-': set on install, removed with the component).
sql "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL LOCALIZABLE,
     \`Value\` CHAR(255) LOCALIZABLE, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
sql "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`)
     VALUES ('CaminhoCli', '=-PATH', '[INSTALLDIR];[~]', 'Caminho')"
sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3100)"
sql "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
echo "msi.sh: $saida"
