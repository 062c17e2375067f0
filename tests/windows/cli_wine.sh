#!/usr/bin/env bash
# pacotim-cli.exe end to end under Wine: every command, archives that go from
# the Linux tool to the Windows one and back, hostile entry names, read-only
# destinations and names outside ASCII.
# Usage: cli_wine.sh WINE PACOTIM-CLI.EXE ARQUIVO_HOSTIL.EXE LINUX-PACOTIM-CLI
# Without LINUX-PACOTIM-CLI, or when it is no Linux program, the checks
# across the two systems are left out, and the run says so.
set -u
wine=$1 exe=$2 hostil=$3 linux=${4:-}
# Wine gives Windows names their Unix form in the locale's character set,
# which the C locale lacks for "ç" or "€".
export LC_ALL=C.UTF-8
if [ -n "$linux" ] && [ "$(head -c 4 "$linux" 2>/dev/null | od -An -c | tr -d ' ')" != '177ELF' ]; then
    echo "# o pacotim-cli de Linux dado ($linux) não é um programa de Linux"
    linux=
fi
[ -n "$linux" ] || echo "# sem o pacotim-cli de Linux (PACOTIM_CLI_NATIVO): ficam de fora os arquivos entre os dois sistemas"

trab=$(mktemp -d "${TMPDIR:-/tmp}/pacotim-wine.XXXXXX")
trap 'chmod -R u+w "$trab"; rm -rf "$trab"' EXIT
cd "$trab" || exit 1

passou=0
falhou=0
# A failed check shows the last run of a tool: its command line, exit
# status, standard error and the start of its standard output.
verifica() {  # DESCRIPTION COMMAND...
    local d=$1
    shift
    if "$@"; then
        passou=$((passou + 1))
        echo "ok - $d"
    else
        falhou=$((falhou + 1))
        echo "FALHA - $d"
        echo "    comando: ${corrido:-(nenhum)}"
        echo "    estado: ${rc:-(nenhum)}"
        if [ -s erro.txt ]; then sed 's/^/    stderr: /' erro.txt; else echo "    stderr: (vazio)"; fi
        if [ -n "${saida:-}" ]; then
            printf '%s\n' "$saida" | head -n 20 | cut -c 1-200 | sed 's/^/    stdout: /'
            [ "$(printf '%s\n' "$saida" | wc -l)" -le 20 ] || echo "    stdout: (...)"
        else
            echo "    stdout: (vazio)"
        fi
    fi
}
# The Windows tool: its standard output without the CRs of text mode, its
# standard error in erro.txt, its exit status in $rc.
win() { corre_win "$exe" "$@"; }
corre_win() {  # PROGRAM.EXE ARGUMENTS...
    corrido="$(basename "$1") ${*:2}"
    saida=$("$wine" "$@" 2>erro.txt | tr -d '\r'; exit "${PIPESTATUS[0]}")
    rc=$?
    tr -d '\r' <erro.txt >erro.tmp && mv erro.tmp erro.txt
}
lin() {
    corrido="pacotim-cli (Linux) $*"
    saida=$("$linux" "$@" 2>erro.txt)
    rc=$?
}
# Wine's Z: drive is the Unix root.
winp() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
W=$(winp "$trab")
igual() { cmp -s "$1" "$2"; }
contem() { grep -qF -- "$2" <<<"$1"; }
linhas() { [ "$(printf '%s' "$saida" | grep -c '')" -eq "$1" ]; }
sem_temporarios() { ! find "$trab" -name '.pacotim-*' | grep -q .; }

acentos="ção ã €.txt"
printf 'primeiro\n' >um.txt
printf 'acentos: ç ã €\n' >"$acentos"
n_acentos=$(wc -c <"$acentos")
mkdir sub
head -c 70000 /dev/zero | tr '\0' 'b' >sub/dois.bin

# Every command.
win create a.trf um.txt "$acentos"
verifica "create" [ "$rc" -eq 0 ]
win list a.trf
verifica "list shows the absolute Windows paths" [ "$saida" = "$(printf '9\t%s\\um.txt\n%d\t%s\\%s' "$W" "$n_acentos" "$W" "$acentos")" ]
win test a.trf
verifica "test" [ "$rc" -eq 0 ]
verifica "test counts the entries" contem "$saida" "2 entradas"
mkdir out
win extract a.trf -C out
verifica "extract writes every entry under its last component" [ "$rc" -eq 0 ]
verifica "extracted bytes (ASCII name)" igual out/um.txt um.txt
verifica "extracted bytes (name with ç, ã, €)" igual "out/$acentos" "$acentos"
mkdir outj
win extract a.trf -j 4 -C outj
verifica "extract on 4 threads" eval 'igual outj/um.txt um.txt && igual "outj/$acentos" "$acentos"'
win create ax.trf --exact um.txt "$acentos"
verifica "create --exact" [ "$rc" -eq 0 ]
win test ax.trf
verifica "and the exact archive is intact" [ "$rc" -eq 0 ]
win create am.trf --max um.txt
verifica "create --max fails without zopfli, naming it" eval '[ "$rc" -eq 1 ] && grep -q zopfli erro.txt'
verifica "and writes nothing" [ ! -e am.trf ]
mkdir out2
win extract a.trf -C out2 "$W\\$acentos"
verifica "extract one entry named on the command line in UTF-8" igual "out2/$acentos" "$acentos"
win add a.trf sub/dois.bin
verifica "add" [ "$rc" -eq 0 ]
win list a.trf
verifica "add appends the entry" contem "$saida" "$(printf '70000\t%s\\sub\\dois.bin' "$W")"
win remove a.trf "$W\\um.txt"
verifica "remove" [ "$rc" -eq 0 ]
win list a.trf
verifica "remove leaves the others" [ "$saida" = "$(printf '%d\t%s\\%s\n70000\t%s\\sub\\dois.bin' "$n_acentos" "$W" "$acentos" "$W")" ]
cp a.trf a.antes
win create a.trf um.txt
verifica "create refuses an existing archive without --force" [ "$rc" -eq 1 ]
verifica "the refused create left the archive alone" igual a.trf a.antes
printf 'x' >"Ł.txt"
win create l.trf "Ł.txt"
verifica "a name outside Windows-1252 fails" [ "$rc" -eq 1 ]
verifica "and says so" contem "$(cat erro.txt)" "Windows-1252"
verifica "and writes no archive" [ ! -e l.trf ]
rm "Ł.txt"

# Archive and destination past MAX_PATH (entry names stay within 255).
longo=$trab
for _ in 1 2 3 4 5; do longo=$longo/$(printf 'p%.0s' {1..60}); done
mkdir -p "$longo"
win create "$(winp "$longo")\\longo.trf" um.txt
verifica "create past MAX_PATH" [ "$rc" -eq 0 ]
win add "$(winp "$longo")\\longo.trf" "$acentos"
verifica "replace past MAX_PATH" [ "$rc" -eq 0 ]
win extract "$(winp "$longo")\\longo.trf" -C "$(winp "$longo")"
verifica "extract past MAX_PATH" eval 'igual "$longo/um.txt" um.txt && igual "$longo/$acentos" "$acentos"'
rm -rf "$trab/pppp"*

# From the Linux tool to the Windows one, and back.
if [ -n "$linux" ]; then
    lin create lin.trf um.txt sub/dois.bin
    verifica "the Linux tool makes an archive" [ "$rc" -eq 0 ]
    lin list lin.trf
    esperado=$saida
    win list lin.trf
    verifica "the Windows tool lists it the same" [ "$saida" = "$esperado" ]
    mkdir outl
    win extract lin.trf -C outl
    verifica "the Windows tool extracts Linux names under their last component" \
        eval 'igual outl/um.txt um.txt && igual outl/dois.bin sub/dois.bin'
    win add lin.trf "$acentos"
    verifica "the Windows tool adds to it" [ "$rc" -eq 0 ]
    lin test lin.trf
    verifica "the Linux tool finds it intact" [ "$rc" -eq 0 ]
    lin list lin.trf
    verifica "the Linux tool reads the Windows name" contem "$saida" "$(printf '%d\t%s\\%s' "$n_acentos" "$W" "$acentos")"
    mkdir outw
    lin extract lin.trf -C outw "$W\\$acentos"
    verifica "the Linux tool extracts it under its last component" igual "outw/$acentos" "$acentos"
fi

# Hostile names: none leaves the chosen folder; the names Windows cannot
# take are refused with the reason, the others extracted.
cat >hostis.txt <<'FIM'
C:\..\x
\\server\share\y
..\..\fora
../../z
CON.txt
a:b
nome.
C:\dados\NUL
COM1
FIM
corre_win "$hostil" h.trf hostis.txt
verifica "the hostile archive is made" [ "$rc" -eq 0 ]
mkdir outh
antes=$(ls)
win extract h.trf -C outh
verifica "hostile names: the refusals are reported" [ "$rc" -eq 1 ]
verifica "hostile names: only the harmless last components are written" \
    [ "$(ls outh | tr '\n' ' ')" = "fora x y z " ]
verifica "hostile names: nothing written outside the folder" [ "$(ls)" = "$antes" ]
verifica "hostile names: content of C:\\..\\x" [ "$(cat outh/x)" = "registo 1" ]
erros=$(cat erro.txt)
verifica "CON.txt refused as a device name" contem "$erros" '"CON.txt" é um nome de dispositivo'
verifica "a:b refused as a data stream" contem "$erros" '"a:b" tem ":"'
verifica "a trailing dot refused" contem "$erros" '"nome." termina em ponto'
win test h.trf
verifica "test warns of the names that cannot be extracted" \
    eval '[ "$rc" -eq 0 ] && [ "$(grep -c aviso erro.txt)" -eq 5 ]'

# Names that differ only in case (accents included) are one file on
# Windows: whatever the thread count, the last entry wins and each
# replacement is reported.
printf '%s\n' 'a\README.txt' 'b\readme.txt' 'c\ÁGUA' 'd\água' 'e\ReadMe.TXT' >caixa.txt
corre_win "$hostil" caixa.trf caixa.txt
verifica "the archive of names that differ in case is made" [ "$rc" -eq 0 ]
for j in 1 4; do
    mkdir "outc$j"
    win extract caixa.trf -j "$j" -C "outc$j"
    verifica "names that differ in case, -j $j: one file each, the last entry's" \
        eval '[ "$rc" -eq 0 ] && [ "$(ls outc'"$j"' | wc -l)" -eq 2 ] &&
              [ "$(cat outc'"$j"'/*.* outc'"$j"'/*[gG][uU][aA])" = "registo 5registo 4" ]'
    verifica "names that differ in case, -j $j: three replacements reported" \
        eval '[ "$(grep -c "substituiu" erro.txt)" -eq 3 ] &&
              contem "$(cat erro.txt)" "a entrada \"e\\ReadMe.TXT\" substituiu"'
done

# Read-only destinations are refused and left as they were.
win create ro.trf um.txt
cp ro.trf ro.antes
chmod a-w ro.trf
win add ro.trf sub/dois.bin
verifica "a read-only archive is refused" [ "$rc" -eq 1 ]
verifica "with the reason" contem "$(cat erro.txt)" "permissão negada"
verifica "and left as it was" igual ro.trf ro.antes
mkdir outr
printf 'antigo' >outr/um.txt
chmod a-w outr/um.txt
win extract ro.antes -C outr
verifica "a read-only file in the destination folder is refused" [ "$rc" -eq 1 ]
verifica "and left as it was" [ "$(cat outr/um.txt)" = "antigo" ]
verifica "no temporary file is left anywhere" sem_temporarios

echo "$passou passed, $falhou failed"
[ "$falhou" -eq 0 ]
