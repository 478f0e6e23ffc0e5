set -e
top=/work/wt/t11; bin=$top/build/debug/bin
work=$(mktemp -d /tmp/demo-XXXX); export HOME=$work/home NEMVODIR=$work/nemvo; unset QX_USER_DB
mkdir -p $HOME/.qxtables $work/layer; cp -r $top/examples/nemvo/. $NEMVODIR; cp $top/examples/icons/*.xpm $work/layer/
sed "s|@DIR@|$work/layer|g" $top/examples/install.cmd > $work/layer/install.cmd
$bin/nemvowintegrate $work/layer/install.cmd; echo status $?
echo $work
