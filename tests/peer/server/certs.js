// Test certificates, made with the openssl command when first needed:
//   ca.pem            the authority that tests trust (SSL_CERT_FILE)
//   good.pem/.key     localhost, 127.0.0.1 and ::1, signed by ca.pem
//   wrongname.pem/.key  signed by ca.pem for another name only
//   untrusted.pem/.key  the good names, signed by an authority nobody trusts
import { execFileSync } from 'node:child_process';
import { existsSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const EC = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

// Runs openssl in `dir`; a failure is an error that says what went wrong
// in a line: the command missing, or what openssl itself said.
function openssl(dir, args) {
  try {
    execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  } catch (e) {
    if (e.code === 'ENOENT') throw new Error('the openssl command is not installed (scripts/setup.sh installs it)');
    const said = String(e.stderr ?? '').trim().split('\n')[0];
    throw new Error(`openssl ${args[0]} failed in ${dir}: ${said || e.message}`);
  }
}

function authority(dir, name) {
  openssl(dir, ['req', '-x509', ...EC, '-keyout', `${name}.key`, '-out', `${name}.pem`, '-days', '2',
    '-subj', `/CN=zelk test ${name}`, '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign']);
}

function leaf(dir, name, ca, altNames) {
  writeFileSync(join(dir, `${name}.ext`), [
    `subjectAltName=${altNames}`, 'basicConstraints=CA:FALSE', 'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth', '',
  ].join('\n'));
  openssl(dir, ['req', ...EC, '-keyout', `${name}.key`, '-out', `${name}.csr`, '-subj', `/CN=${name}`]);
  const serial = `0x${Date.now().toString(16)}${Math.floor(Math.random() * 0xffff).toString(16)}`;
  openssl(dir, ['x509', '-req', '-in', `${name}.csr`, '-CA', `${ca}.pem`, '-CAkey', `${ca}.key`, '-set_serial',
    serial, '-out', `${name}.pem`, '-days', '2', '-extfile', `${name}.ext`]);
}

// Makes the files in `dir` unless they are there; returns the paths of the
// named server certificate and key and of the trusted authority.
// Throws an error with a one-line message when the folder is missing or
// openssl fails.
export function ensureCerts(dir, which = 'good') {
  if (!['good', 'wrongname', 'untrusted'].includes(which)) throw new Error(`no certificate ${which}`);
  // openssl run in a folder that is not there fails as if it were missing
  // itself: the folder is looked at first.
  let stat;
  try {
    stat = statSync(dir);
  } catch (e) {
    throw new Error(e.code === 'ENOENT' ? `the certificate folder ${dir} does not exist`
      : `cannot use the certificate folder ${dir}: ${e.message}`);
  }
  if (!stat.isDirectory()) throw new Error(`the certificate folder ${dir} is not a folder`);
  if (!existsSync(join(dir, 'untrusted.pem'))) {
    const names = 'DNS:localhost,IP:127.0.0.1,IP:::1';
    authority(dir, 'ca');
    authority(dir, 'other-ca');
    leaf(dir, 'good', 'ca', names);
    leaf(dir, 'wrongname', 'ca', 'DNS:elsewhere.invalid');
    leaf(dir, 'untrusted', 'other-ca', names);
  }
  return { cert: join(dir, `${which}.pem`), key: join(dir, `${which}.key`), ca: join(dir, 'ca.pem') };
}
