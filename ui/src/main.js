import './styles/index.css';
import { invoke } from './bridge.js';
import { bootstrap } from './ui/bootstrap.js';

bootstrap(invoke);
