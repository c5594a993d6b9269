// three.js side of vornix-bench-peers: the same tasks on the same file, in one Node.js process,
// printing "key value" lines as the C++ peers do.
//   node three_peer.mjs NODE_MODULES TASKS FILE MAJOR
//     NODE_MODULES: the folder that holds the package `three`; TASKS: read, or read,normals;
//     MAJOR: the torus's major radius in millimetres.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';

const [nodeModules, tasks, file, majorText] = process.argv.slice(2);
const major = Number(majorText);
// Imported by path: `three` lives in a folder of the build, not beside this script.
const fromThree = (path) => import(pathToFileURL(join(nodeModules, 'three', path)).href);
const { STLLoader } = await fromThree('examples/jsm/loaders/STLLoader.js');
const { mergeVertices, toCreasedNormals } = await fromThree('examples/jsm/utils/BufferGeometryUtils.js');

function say(key, value) {
    process.stdout.write(`${key} ${value}\n`);
}

// The torus's unit normal at the point of it nearest to (x, y, z).
function torusNormal(x, y, z) {
    const radial = Math.hypot(x, y);
    const cx = radial > 0 ? (x / radial) * major : major;
    const cy = radial > 0 ? (y / radial) * major : 0;
    const nx = x - cx, ny = y - cy, nz = z;
    const length = Math.hypot(nx, ny, nz);
    return length > 0 ? [nx / length, ny / length, nz / length] : [0, 0, 1];
}

const rssBefore = process.memoryUsage().rss;
let start = performance.now();
const bytes = readFileSync(file);
const loaded = new STLLoader().parse(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
// Welding by position alone: the file's facet normals would keep every corner apart.
loaded.deleteAttribute('normal');
const welded = mergeVertices(loaded);
say('read_s', (performance.now() - start) / 1000);
say('read_peak_growth_bytes', process.resourceUsage().maxRSS * 1024 - rssBefore);
say('triangles', welded.index.count / 3);
say('points', welded.getAttribute('position').count);

if (tasks.split(',').includes('normals')) {
    start = performance.now();
    const creased = toCreasedNormals(welded, (15 * Math.PI) / 180);
    say('normals_s', (performance.now() - start) / 1000);
    const positions = creased.getAttribute('position').array;
    const normals = creased.getAttribute('normal').array;
    let sum = 0;
    let max = 0;
    const corners = positions.length / 3;
    for (let i = 0; i < corners; ++i) {
        const n = torusNormal(positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
        const dot = n[0] * normals[3 * i] + n[1] * normals[3 * i + 1] + n[2] * normals[3 * i + 2];
        const length = Math.hypot(normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]);
        const angle = (Math.acos(Math.max(-1, Math.min(1, dot / (length || 1)))) * 180) / Math.PI;
        sum += angle;
        max = Math.max(max, angle);
    }
    say('normals_mean_deg', sum / corners);
    say('normals_max_deg', max);
}
